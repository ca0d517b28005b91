// The engine guard on x64 (engine_guard_x64.cpp has the handler).
// Structured exceptions are found through each function's unwind
// information; this function's names KvEngineGuardHandler as its exception
// handler, so a foreign exception raised anywhere below the call is offered
// to it. The handler unwinds to this frame and resumes at
// KvEngineGuardResume with rax = E_FAIL.
//
// The .cfi lines describe the same frame to debuggers that unwind by DWARF
// (gdb); the .seh lines to Windows.
//
// Frame: 40 bytes (the callee's 32-byte home area, then the out-pointer for
// the exception code at 32, where the handler finds it from the frame).
	.text
	.p2align 4
	.globl	KvGuardedEngineCall
	.def	KvGuardedEngineCall;	.scl	2;	.type	32;	.endef
	.seh_proc	KvGuardedEngineCall
KvGuardedEngineCall:
	.cfi_startproc
	subq	$40, %rsp
	.cfi_adjust_cfa_offset	40
	.seh_stackalloc	40
	.seh_endprologue
	.seh_handler	KvEngineGuardHandler, @except
	movq	%r8, 32(%rsp)
	movq	%rcx, %rax
	movq	%rdx, %rcx
	callq	*%rax
	nop
	.globl	KvEngineGuardResume
KvEngineGuardResume:
	addq	$40, %rsp
	.cfi_adjust_cfa_offset	-40
	ret
	.cfi_endproc
	.seh_endproc
