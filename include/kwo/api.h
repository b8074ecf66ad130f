/*
 * api.h - how kwo's public operations are exported.
 *
 * The library is built with hidden symbols by default; KWO_API marks the operations that
 * form its interface, so the shared library exports exactly those and nothing internal.
 *
 * On Windows a DLL's interface is declared both ways: the DLL's own build defines
 * KWO_BUILDING_DLL (the operations are exported), and a program that links kwo.dll through its
 * import library defines KWO_DLL (they are imported; the CMake target kwo_shared sets it for its
 * users). A program linked with the static library defines neither.
 */
#ifndef KWO_API_H
#define KWO_API_H

#if defined(_WIN32)
#if defined(KWO_BUILDING_DLL)
#define KWO_API __declspec(dllexport)
#elif defined(KWO_DLL)
#define KWO_API __declspec(dllimport)
#else
#define KWO_API
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define KWO_API __attribute__((visibility("default")))
#else
#define KWO_API
#endif

#endif /* KWO_API_H */
