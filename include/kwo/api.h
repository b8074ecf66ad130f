/*
 * api.h - how kwo's public operations are exported.
 *
 * The library is built with hidden symbols by default; KWO_API marks the operations that
 * form its interface, so the shared library exports exactly those and nothing internal.
 */
#ifndef KWO_API_H
#define KWO_API_H

#if defined(_WIN32) && defined(KWO_BUILDING_SHARED)
#define KWO_API __declspec(dllexport)
#elif defined(__GNUC__) || defined(__clang__)
#define KWO_API __attribute__((visibility("default")))
#else
#define KWO_API
#endif

#endif /* KWO_API_H */
