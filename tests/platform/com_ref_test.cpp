// The reference holder: every operation's effect on the counts of the
// objects involved and on what each holder keeps, and what a Release sees of
// the holder that lets it go (never the pointer being released).
#include "platform/com_ref.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

namespace {

// {8D1B7F7E-4C39-4E51-8C3B-5E0F2B9A6D11}: an interface no object here has.
const IID kIidOther = {
    0x8d1b7f7e, 0x4c39, 0x4e51, {0x8c, 0x3b, 0x5e, 0x0f, 0x2b, 0x9a, 0x6d, 0x11}};

// A counted object that answers IID_IUnknown only and, on each Release,
// notes what a watched holder held at that moment.
struct CCounted {
    ULONG AddRef() { return static_cast<ULONG>(++cRef); }
    // The holder is read before the count drops, so pSeen shows what it kept at the moment of the
    // call. A later Release overwrites an earlier one's note. Reaching 0 destroys nothing, because
    // the tests keep these objects on the stack.
    ULONG Release() {
        if (pWatched != nullptr) {
            pSeen = pWatched->Get();
            bReleasedWhileWatched = true;
        }
        return static_cast<ULONG>(--cRef);
    }
    // Follows the COM contract that the holder's As and TryAs build on: success hands out a
    // counted reference, and refusal writes NULL and leaves the count alone.
    HRESULT QueryInterface(REFIID riid, void** ppv) {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    // Once all holders are gone the count must be back at 1; a higher value means a leaked
    // reference, a lower one a Release too many.
    LONG cRef = 1; // the test's own reference
    // Set only while a case's operation runs; when null, Release just counts.
    const CComRef<CCounted>* pWatched = nullptr;
    const CCounted* pSeen = nullptr;
    // Needed beside pSeen, which is null both when no Release came and when the holder was already
    // empty at the Release.
    bool bReleasedWhileWatched = false;
};

// A distinct type whose pointer converts to CCounted*, for construction from a holder of another
// type.
struct CDerived : CCounted {};

using Ref = CComRef<CCounted>;

// What a holder keeps, for the table.
enum Holds { kEmpty, kX, kY };

// Each case starts with a holding X and b holding Y (each count 2: the
// test's and the holder's) and c empty; b is watched by Y.
struct Case {
    // Also becomes part of the test's name, so two cases must still differ after punctuation and
    // spaces have turned into underscores.
    const char* name;
    std::function<void(Ref& a, Ref& b, Ref& c, CCounted* pX, CCounted* pY)> op;
    // The test's own reference counts too. After b = a, X has 1 + a + b = 3 and Y is down to the
    // test's 1.
    LONG cRefX, cRefY; // after the operation, the holders still alive
    Holds a, b, c;     // what each holder keeps then
    // Compared only when bYReleased is true. kX means that b already held its new object when the
    // old one was let go.
    Holds seenByY;     // what b held when Y was released (kEmpty if it was not)
    bool bYReleased;   // whether Y was released at all
};

const Case kCases[] = {
    {"AddRef-ing constructor", [](Ref&, Ref&, Ref& c, CCounted* pX, CCounted*) { c = Ref(pX); }, 3,
     2, kX, kY, kX, kEmpty, false},
    {"constructor from NULL",
     [](Ref&, Ref&, Ref& c, CCounted*, CCounted*) { c = Ref(static_cast<CCounted*>(nullptr)); }, 2,
     2, kX, kY, kEmpty, kEmpty, false},
    {"copy constructor", [](Ref& a, Ref&, Ref& c, CCounted*, CCounted*) { c = Ref(a); }, 3, 2, kX,
     kY, kX, kEmpty, false},
    {"move constructor", [](Ref& a, Ref&, Ref& c, CCounted*, CCounted*) { c = Ref(std::move(a)); },
     2, 2, kEmpty, kY, kX, kEmpty, false},
    {"copy assignment releases the old after taking the new",
     [](Ref& a, Ref& b, Ref&, CCounted*, CCounted*) { b = a; }, 3, 1, kX, kX, kEmpty, kX, true},
    {"move assignment", [](Ref& a, Ref& b, Ref&, CCounted*, CCounted*) { b = std::move(a); }, 2, 1,
     kEmpty, kX, kEmpty, kX, true},
    {"copy assignment to itself",
     [](Ref&, Ref& b, Ref&, CCounted*, CCounted*) {
         // Self-copy takes a second reference and then drops one: Y goes 2, 3, 2. That Release
         // happens while b still holds Y, hence kY and true in the expectations.
         Ref& alias = b;
         b = alias;
     },
     2, 2, kX, kY, kEmpty, kY, true},
    {"move assignment to itself",
     [](Ref&, Ref& b, Ref&, CCounted*, CCounted*) {
         // Unlike the self-copy, this must not release Y at all: the count stays 2 and b keeps its
         // pointer.
         Ref& alias = b;
         b = std::move(alias);
     },
     2, 2, kX, kY, kEmpty, kEmpty, false},
    {"assignment of nullptr", [](Ref&, Ref& b, Ref&, CCounted*, CCounted*) { b = nullptr; }, 2, 1,
     kX, kEmpty, kEmpty, kEmpty, true},
    {"Reset empties the holder before the Release",
     [](Ref&, Ref& b, Ref&, CCounted*, CCounted*) { b.Reset(); }, 2, 1, kX, kEmpty, kEmpty, kEmpty,
     true},
    {"Reset of an empty holder", [](Ref&, Ref&, Ref& c, CCounted*, CCounted*) { c.Reset(); }, 2, 2,
     kX, kY, kEmpty, kEmpty, false},
    {"Attach takes the caller's reference and releases the old",
     [](Ref&, Ref& b, Ref&, CCounted* pX, CCounted*) {
         // Attach adds no reference, so this AddRef supplies the one b will own. X ends at 3: the
         // test's, a's and b's.
         pX->AddRef();
         b.Attach(pX);
     },
     3, 1, kX, kX, kEmpty, kX, true},
    {"AdoptRef takes the caller's reference",
     [](Ref&, Ref&, Ref& c, CCounted* pX, CCounted*) {
         // This is the reference that c gives back at the end of its life. Without it, c's Release
         // would use up one that belongs to the test or to a.
         pX->AddRef();
         c = AdoptRef(pX);
     },
     3, 2, kX, kY, kX, kEmpty, false},
    {"Detach hands the reference over",
     [](Ref& a, Ref&, Ref&, CCounted* pX, CCounted*) {
         // From here p owns what was a's reference. The count stays 2 until the explicit Release
         // below brings it to the expected 1; leaving that out would fail the final check for 1.
         CCounted* p = a.Detach();
         EXPECT_EQ(p, pX);
         EXPECT_EQ(pX->cRef, 2) << "Detach releases nothing";
         p->Release();
     },
     1, 2, kEmpty, kY, kEmpty, kEmpty, false},
    {"address-of releases first, then takes what is written",
     [](Ref&, Ref& b, Ref&, CCounted* pX, CCounted*) {
         // The holder's address-of operator yields the address of the pointer inside it, not of
         // the holder, so a write through pp lands in b with no further AddRef.
         CCounted** pp = &b;
         EXPECT_EQ(*pp, nullptr);
         pX->AddRef(); // as a method that returns a reference does
         *pp = pX;
     },
     3, 1, kX, kX, kEmpty, kEmpty, true},
    {"AsVoid releases first",
     [](Ref&, Ref& b, Ref&, CCounted*, CCounted*) { EXPECT_EQ(*b.AsVoid(), nullptr); }, 2, 1, kX,
     kEmpty, kEmpty, kEmpty, true},
    {"Swap", [](Ref& a, Ref& b, Ref&, CCounted*, CCounted*) { swap(a, b); }, 2, 2, kY, kX, kEmpty,
     kEmpty, false},
    {"CopyTo gives a reference of the caller's own",
     [](Ref& a, Ref&, Ref&, CCounted* pX, CCounted*) {
         // While p is held the count is 3: the test's, a's and p's. The Release returns it to 2.
         CCounted* p = nullptr;
         EXPECT_EQ(a.CopyTo(&p), S_OK);
         EXPECT_EQ(p, pX);
         EXPECT_EQ(pX->cRef, 3);
         p->Release();
     },
     2, 2, kX, kY, kEmpty, kEmpty, false},
    {"CopyTo from an empty holder writes NULL",
     [](Ref&, Ref&, Ref& c, CCounted* pX, CCounted*) {
         // Starts non-null, so the check below proves that CopyTo wrote NULL and did not merely
         // leave p alone.
         CCounted* p = pX;
         EXPECT_EQ(c.CopyTo(&p), S_OK);
         EXPECT_EQ(p, nullptr);
     },
     2, 2, kX, kY, kEmpty, kEmpty, false},
    {"CopyTo NULL",
     [](Ref& a, Ref&, Ref&, CCounted*, CCounted*) { EXPECT_EQ(a.CopyTo(nullptr), E_POINTER); }, 2,
     2, kX, kY, kEmpty, kEmpty, false},
    {"As an interface the object has",
     [](Ref& a, Ref&, Ref& c, CCounted*, CCounted*) { EXPECT_EQ(a.As(IID_IUnknown, &c), S_OK); }, 3,
     2, kX, kY, kX, kEmpty, false},
    {"As releases the target first, also on failure",
     [](Ref& a, Ref& b, Ref&, CCounted*, CCounted*) {
         // Evaluating &b already releases Y and empties b, before the query is made. The refusal
         // therefore cannot bring Y back, and b ends empty.
         EXPECT_EQ(a.As(kIidOther, &b), E_NOINTERFACE);
     },
     2, 1, kX, kEmpty, kEmpty, kEmpty, true},
    {"As from an empty holder",
     [](Ref&, Ref& b, Ref& c, CCounted*, CCounted*) {
         // The source is empty, yet the target has lost Y all the same, since &b is evaluated
         // before As can report E_POINTER.
         EXPECT_EQ(c.As(IID_IUnknown, &b), E_POINTER);
     },
     2, 1, kX, kEmpty, kEmpty, kEmpty, true},
    {"As into NULL",
     [](Ref& a, Ref&, Ref&, CCounted*, CCounted*) {
         // The template argument is spelled out because a bare nullptr gives the compiler no type
         // to deduce.
         EXPECT_EQ(a.As<CCounted>(IID_IUnknown, nullptr), E_POINTER);
     },
     2, 2, kX, kY, kEmpty, kEmpty, false},
    {"TryAs answered",
     [](Ref& a, Ref&, Ref& c, CCounted*, CCounted*) { c = a.TryAs<CCounted>(IID_IUnknown); }, 3, 2,
     kX, kY, kX, kEmpty, false},
    {"TryAs not answered",
     [](Ref& a, Ref&, Ref& c, CCounted*, CCounted*) { c = a.TryAs<CCounted>(kIidOther); }, 2, 2, kX,
     kY, kEmpty, kEmpty, false},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ComRefCase : public ::testing::TestWithParam<Case> {};

// Turns a table entry into the address expected in this run; the table is built before x and y
// exist and cannot name them itself.
const CCounted* Object(Holds h, const CCounted& x, const CCounted& y) {
    switch (h) {
    case kEmpty:
        return nullptr;
    case kX:
        return &x;
    case kY:
        return &y;
    }
    // Reached only by a value that is none of the three enumerators.
    return nullptr;
}

// Builds the starting state, runs one operation with b watched, compares counts and holders while
// the holders live, and checks after the block that their destructors returned everything.
TEST_P(ComRefCase, CountsAndHolders) {
    const Case& c = GetParam();
    // Declared outside the block so that both objects outlive the holders and their counts can
    // still be read afterwards.
    CCounted x;
    CCounted y;
    {
        Ref a(&x);
        Ref b(&y);
        Ref held;
        // std::addressof is essential: a plain &b would call the holder's operator, releasing Y
        // and emptying b before the case begins.
        y.pWatched = std::addressof(b);
        c.op(a, b, held, &x, &y);
        // Holders die in reverse order, b before a. After Swap it is a that holds Y, so without
        // this line its Release would read b after b's destruction.
        y.pWatched = nullptr;
        EXPECT_EQ(x.cRef, c.cRefX);
        EXPECT_EQ(y.cRef, c.cRefY);
        EXPECT_EQ(a.Get(), Object(c.a, x, y));
        EXPECT_EQ(b.Get(), Object(c.b, x, y));
        EXPECT_EQ(held.Get(), Object(c.c, x, y));
        EXPECT_EQ(static_cast<bool>(b), c.b != kEmpty);
        EXPECT_EQ(y.bReleasedWhileWatched, c.bYReleased);
        if (c.bYReleased) {
            EXPECT_EQ(y.pSeen, Object(c.seenByY, x, y));
        }
    }
    // Every holder gone: only the test's own references are left.
    EXPECT_EQ(x.cRef, 1);
    EXPECT_EQ(y.cRef, 1);
}

INSTANTIATE_TEST_SUITE_P(Operations, ComRefCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // each name must be unique. "AddRef-ing constructor" becomes
                             // "AddRef_ing_constructor".
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 const char ch = *p;
                                 const bool bWord = (ch >= 'a' && ch <= 'z') ||
                                                    (ch >= 'A' && ch <= 'Z') ||
                                                    (ch >= '0' && ch <= '9');
                                 name += bWord ? ch : '_';
                             }
                             return name;
                         });

TEST(ComRef, ComparesByPointer) {
    CCounted x;
    CCounted y;
    {
        Ref a(&x);
        Ref a2(a);
        Ref b(&y);
        Ref empty;
        EXPECT_TRUE(a == a2);
        EXPECT_FALSE(a != a2);
        EXPECT_TRUE(a != b);
        EXPECT_TRUE(a == &x && &x == a);
        EXPECT_TRUE(a != &y && &y != a);
        EXPECT_TRUE(empty == nullptr && nullptr == empty);
        EXPECT_TRUE(a != nullptr && nullptr != a);
        EXPECT_FALSE(empty);
        // The expected value is computed rather than fixed, because nothing settles which of the
        // two objects lies at the lower address.
        EXPECT_EQ(a < b, &x < &y);
        EXPECT_EQ(b < a, &y < &x);
    }
    EXPECT_EQ(x.cRef, 1);
    EXPECT_EQ(y.cRef, 1);
}

TEST(ComRef, FromAHolderOfADerivedType) {
    CDerived d;
    {
        CComRef<CDerived> derived(&d);
        // Copying from the derived holder adds a reference: the test's, derived's and copied's
        // make 3.
        Ref copied(derived);
        EXPECT_EQ(d.cRef, 3);
        // The move passes derived's reference on, so the count stays 3 and derived is left empty.
        Ref moved(std::move(derived));
        EXPECT_EQ(d.cRef, 3);
        EXPECT_FALSE(derived);
        EXPECT_TRUE(copied == moved);
    }
    EXPECT_EQ(d.cRef, 1);
}

} // namespace
