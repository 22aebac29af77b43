#pragma once
// Turns flush-to-zero and denormals-are-zero off for a scope, so a denormal
// that code under test makes is seen rather than hidden by the FPU mode.
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace PevrelTest {

class DenormalsOn
{
public:
    DenormalsOn()
    {
#if defined(__SSE__)
        fSaved = _mm_getcsr();
        _mm_setcsr(fSaved & ~(0x8000u | 0x0040u));
#endif
    }
    ~DenormalsOn()
    {
#if defined(__SSE__)
        _mm_setcsr(fSaved);
#endif
    }
    DenormalsOn(const DenormalsOn&) = delete;
    DenormalsOn& operator=(const DenormalsOn&) = delete;

private:
    unsigned fSaved = 0;
};

} // namespace PevrelTest
