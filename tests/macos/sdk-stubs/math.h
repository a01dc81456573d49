/*
 * Declares the C maths library in three parallel sets: double without a suffix, float with f and
 * long double with l. Classification and quiet comparisons are macros over compiler builtins, so
 * one name serves all three types. Constants for special values and error reporting come first,
 * since the macros use some of them.
 */
#pragma once

// math(3) of Darwin's libm.
#ifdef __cplusplus
extern "C" {
#endif

// Float and double expressions are evaluated in their own types, without extra precision.
typedef float float_t;
typedef double double_t;
#define HUGE_VAL __builtin_huge_val()
#define HUGE_VALF __builtin_huge_valf()
#define HUGE_VALL __builtin_huge_vall()
#define INFINITY __builtin_inff()
// A quiet NaN: all exponent bits and the top fraction bit are set, so it passes through arithmetic
// without raising an exception.
#define NAN __builtin_nanf("0x7fc00000")
#define FP_NAN 1
#define FP_INFINITE 2
#define FP_ZERO 3
#define FP_NORMAL 4
#define FP_SUBNORMAL 5
// Written as a subtraction because 2147483648 does not fit an int. It equals FP_ILOGBNAN, so the
// result of ilogb alone cannot tell zero from NaN.
#define FP_ILOGB0 (-2147483647 - 1)
#define FP_ILOGBNAN (-2147483647 - 1)
#define MATH_ERRNO 1
#define MATH_ERREXCEPT 2
// Errors show as floating-point exception flags and not in errno: sqrt (-1.0) returns NaN, and a
// test of errno would miss it.
#define math_errhandling MATH_ERREXCEPT
// The builtin takes its five results by position (NaN, infinite, normal, subnormal, zero), which
// is not the numeric order of the constants. Swapping two would compile and misclassify.
#define fpclassify(x) __builtin_fpclassify (FP_NAN, FP_INFINITE, FP_NORMAL, FP_SUBNORMAL, FP_ZERO, x)
// As a function-like macro this also rewrites a qualified call such as std::isfinite (x), so C++
// code needs it undefined first.
#define isfinite(x) __builtin_isfinite (x)
#define isinf(x) __builtin_isinf (x)
#define isnan(x) __builtin_isnan (x)
#define isnormal(x) __builtin_isnormal (x)
#define signbit(x) __builtin_signbit (x)
// Unlike the plain operators, these do not raise the invalid exception for a quiet NaN; they just
// give 0, and isunordered gives 1.
#define isgreater(x, y) __builtin_isgreater ((x), (y))
#define isgreaterequal(x, y) __builtin_isgreaterequal ((x), (y))
#define isless(x, y) __builtin_isless ((x), (y))
#define islessequal(x, y) __builtin_islessequal ((x), (y))
#define islessgreater(x, y) __builtin_islessgreater ((x), (y))
#define isunordered(x, y) __builtin_isunordered ((x), (y))
// More digits than a double holds; the compiler rounds the literal to the nearest one.
#define M_PI 3.14159265358979323846264338327950288
#define M_PI_2 1.57079632679489661923132169163975144
#define M_PI_4 0.785398163397448309615660845819875721
#define M_E 2.71828182845904523536028747135266250
#define M_LN2 0.693147180559945309417232121458176568
#define M_LN10 2.30258509299404568401799145468436421
#define M_SQRT2 1.41421356237309504880168872420969808
#define M_SQRT1_2 0.707106781186547524400844362104849039
#define M_1_PI 0.318309886183790671537767526745028724
#define M_2_PI 0.636619772367581343075535053490057448

double acos (double);
double asin (double);
double atan (double);
double cos (double);
double sin (double);
double tan (double);
double acosh (double);
double asinh (double);
double atanh (double);
double cosh (double);
double sinh (double);
double tanh (double);
double exp (double);
double exp2 (double);
// Keeps precision near zero, where exp (x) - 1 cancels: for x = 1e-20 that gives 0, this about
// 1e-20. log1p does the same for the logarithm.
double expm1 (double);
double log (double);
double log10 (double);
double log2 (double);
double log1p (double);
double logb (double);
double fabs (double);
double cbrt (double);
double sqrt (double);
double erf (double);
double erfc (double);
double lgamma (double);
double tgamma (double);
double ceil (double);
double floor (double);
double nearbyint (double);
// Follows the current rounding mode, by default ties to even, so 2.5 gives 2; round takes ties
// away from zero and gives 3.
double rint (double);
double round (double);
double trunc (double);
double atan2 (double, double);
// The result has the sign of the first argument: fmod (5, 3) is 2, while remainder (5, 3) is -1,
// because it uses the nearest quotient, 2.
double fmod (double, double);
double hypot (double, double);
double pow (double, double);
double remainder (double, double);
double copysign (double, double);
double nextafter (double, double);
double fdim (double, double);
double fmax (double, double);
double fmin (double, double);
// Rounds once, after the addition, so it can differ in the last bit from x * y + z.
double fma (double, double, double);
// Splits off a fraction from 0.5 up to but not including 1: 8 gives 0.5 and stores 4. ilogb (8) is
// 3, one less.
double frexp (double, int*);
double ldexp (double, int);
// Both parts keep the sign: -3.25 returns -0.25 and stores -3.
double modf (double, double*);
double scalbn (double, int);
double scalbln (double, long);
int ilogb (double);
long lrint (double);
long long llrint (double);
long lround (double);
long long llround (double);
double remquo (double, double, int*);
double nan (const char*);
double nexttoward (double, long double);
// C has no overloads, so calling acos with a float computes in double; the suffix keeps the work
// in float.
float acosf (float);
float asinf (float);
float atanf (float);
float cosf (float);
float sinf (float);
float tanf (float);
float acoshf (float);
float asinhf (float);
float atanhf (float);
float coshf (float);
float sinhf (float);
float tanhf (float);
float expf (float);
float exp2f (float);
float expm1f (float);
float logf (float);
float log10f (float);
float log2f (float);
float log1pf (float);
float logbf (float);
float fabsf (float);
float cbrtf (float);
float sqrtf (float);
float erff (float);
float erfcf (float);
float lgammaf (float);
float tgammaf (float);
float ceilf (float);
float floorf (float);
float nearbyintf (float);
float rintf (float);
float roundf (float);
float truncf (float);
float atan2f (float, float);
float fmodf (float, float);
float hypotf (float, float);
float powf (float, float);
float remainderf (float, float);
float copysignf (float, float);
float nextafterf (float, float);
float fdimf (float, float);
float fmaxf (float, float);
float fminf (float, float);
float fmaf (float, float, float);
float frexpf (float, int*);
float ldexpf (float, int);
float modff (float, float*);
float scalbnf (float, int);
float scalblnf (float, long);
int ilogbf (float);
long lrintf (float);
long long llrintf (float);
long lroundf (float);
long long llroundf (float);
float remquof (float, float, int*);
float nanf (const char*);
float nexttowardf (float, long double);
// On Apple's arm64 long double is the same format as double, and on x86_64 it has 80 bits, so
// results may differ between the two.
long double acosl (long double);
long double asinl (long double);
long double atanl (long double);
long double cosl (long double);
long double sinl (long double);
long double tanl (long double);
long double acoshl (long double);
long double asinhl (long double);
long double atanhl (long double);
long double coshl (long double);
long double sinhl (long double);
long double tanhl (long double);
long double expl (long double);
long double exp2l (long double);
long double expm1l (long double);
long double logl (long double);
long double log10l (long double);
long double log2l (long double);
long double log1pl (long double);
long double logbl (long double);
long double fabsl (long double);
long double cbrtl (long double);
long double sqrtl (long double);
long double erfl (long double);
long double erfcl (long double);
long double lgammal (long double);
long double tgammal (long double);
long double ceill (long double);
long double floorl (long double);
long double nearbyintl (long double);
long double rintl (long double);
long double roundl (long double);
long double truncl (long double);
long double atan2l (long double, long double);
long double fmodl (long double, long double);
long double hypotl (long double, long double);
long double powl (long double, long double);
long double remainderl (long double, long double);
long double copysignl (long double, long double);
long double nextafterl (long double, long double);
long double fdiml (long double, long double);
long double fmaxl (long double, long double);
long double fminl (long double, long double);
long double fmal (long double, long double, long double);
long double frexpl (long double, int*);
long double ldexpl (long double, int);
long double modfl (long double, long double*);
long double scalbnl (long double, int);
long double scalblnl (long double, long);
int ilogbl (long double);
long lrintl (long double);
long long llrintl (long double);
long lroundl (long double);
long long llroundl (long double);
long double remquol (long double, long double, int*);
long double nanl (const char*);
// The target is long double in the other two versions as well; only here do both arguments share a
// type.
long double nexttowardl (long double, long double);

#ifdef __cplusplus
}
#endif
