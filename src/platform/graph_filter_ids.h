// The class ids of the system's Sample Grabber and Null Renderer (qedit)
// and the Sample Grabber's two interface ids, which the SDK headers we build
// with do not declare. For hosts, tests and benchmarks that build graphs;
// the filter itself uses none of them.
#pragma once

#include "platform/platform.h"

// {C1F400A0-3F08-11D3-9F0B-006008039E37}
inline const CLSID kClsidSampleGrabber = {
    0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
// {C1F400A4-3F08-11D3-9F0B-006008039E37}
inline const CLSID kClsidNullRenderer = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
// ISampleGrabber, ISampleGrabberCB
inline const IID kIidSampleGrabber = {
    0x6b652fff, 0x11fe, 0x4fce, {0x92, 0xad, 0x02, 0x66, 0xb5, 0xd7, 0xc7, 0x8f}};
inline const IID kIidSampleGrabberCB = {
    0x0579154a, 0x2b53, 0x4994, {0xb0, 0xd0, 0xe7, 0x73, 0x14, 0x8e, 0xff, 0x85}};
