/*
 * vrn.h - the VRN32 and VRN64 hashes: fast, non-cryptographic checksums.
 *
 * VRN32 yields 32 bits and VRN64 64 bits. Each comes as a one-shot function over a buffer and
 * as a streaming computation (reset, any number of updates, digest) that equals the one-shot
 * value over the concatenated input however it was split. They detect damage only; they are
 * not for security. Input is read as little-endian words at any alignment.
 *
 * States are plain records the caller owns: they may live anywhere (the frame codec embeds
 * one) and may be copied byte for byte. A state must be reset before its first update.
 *
 * Null pointers: a one-shot hash of a null input is the hash of no bytes (the length is then
 * ignored). reset and update give VRN_ERROR for a null state, update also for a null input (the
 * state is left as it was); digest and fromCanonical give 0 for a null pointer; copyState and
 * toCanonical do nothing when either pointer is null; freeState accepts null.
 *
 * Threads: no global state; a state is used by one thread at a time, and the one-shot hashes
 * may run on any number of threads at once. The records hold no pointers.
 */
#ifndef KWO_VRN_H
#define KWO_VRN_H

#include <stddef.h>
#include <stdint.h>

#include "kwo/api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VRN_VERSION_NUMBER 605

#define VRN_PRIME32_1 0x9E3779B1U
#define VRN_PRIME32_2 0x85EBCA77U
#define VRN_PRIME32_3 0xC2B2AE3DU
#define VRN_PRIME32_4 0x27D4EB2FU
#define VRN_PRIME32_5 0x165667B1U

#define VRN_PRIME64_1 0x9E3779B185EBCA87ULL
#define VRN_PRIME64_2 0xC2B2AE3D27D4EB4FULL
#define VRN_PRIME64_3 0x165667B19E3779F9ULL
#define VRN_PRIME64_4 0x85EBCA77C2B2AE63ULL
#define VRN_PRIME64_5 0x27D4EB2F165667C5ULL

typedef enum { VRN_OK = 0, VRN_ERROR = 1 } VRN_Result;

typedef struct VRN32_State {
  uint32_t totalLength; /* bytes fed since the reset, modulo 2^32 */
  uint32_t largeFlag;   /* nonzero once 16 or more bytes have been fed */
  uint32_t lane1;
  uint32_t lane2;
  uint32_t lane3;
  uint32_t lane4;
  uint8_t buffer[16];    /* bytes of the incomplete stripe */
  uint32_t bufferedSize; /* 0 to 15 */
} VRN32_State;

typedef struct VRN64_State {
  uint64_t totalLength;
  uint64_t lane1;
  uint64_t lane2;
  uint64_t lane3;
  uint64_t lane4;
  uint8_t buffer[32];
  uint32_t bufferedSize; /* 0 to 31 */
} VRN64_State;

/* A hash value stored most significant byte first. */
typedef struct VRN32_Canonical {
  unsigned char digest[4];
} VRN32_Canonical;
typedef struct VRN64_Canonical {
  unsigned char digest[8];
} VRN64_Canonical;

KWO_API unsigned VRN_versionNumber(void); /* 605 */

KWO_API uint32_t VRN32_hash(const void* input, size_t length, uint32_t seed);
KWO_API uint64_t VRN64_hash(const void* input, size_t length, uint64_t seed);

KWO_API VRN32_State* VRN32_createState(void);
KWO_API VRN_Result VRN32_freeState(VRN32_State* state);
KWO_API void VRN32_copyState(VRN32_State* destination, const VRN32_State* source);
KWO_API VRN_Result VRN32_reset(VRN32_State* state, uint32_t seed);
KWO_API VRN_Result VRN32_update(VRN32_State* state, const void* input, size_t length);
KWO_API uint32_t VRN32_digest(const VRN32_State* state);

KWO_API VRN64_State* VRN64_createState(void);
KWO_API VRN_Result VRN64_freeState(VRN64_State* state);
KWO_API void VRN64_copyState(VRN64_State* destination, const VRN64_State* source);
KWO_API VRN_Result VRN64_reset(VRN64_State* state, uint64_t seed);
KWO_API VRN_Result VRN64_update(VRN64_State* state, const void* input, size_t length);
KWO_API uint64_t VRN64_digest(const VRN64_State* state);

KWO_API void VRN32_toCanonical(VRN32_Canonical* destination, uint32_t hash);
KWO_API uint32_t VRN32_fromCanonical(const VRN32_Canonical* source);
KWO_API void VRN64_toCanonical(VRN64_Canonical* destination, uint64_t hash);
KWO_API uint64_t VRN64_fromCanonical(const VRN64_Canonical* source);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
static_assert(sizeof(VRN32_State) == 44 && alignof(VRN32_State) == 4, "VRN32_State layout");
static_assert(sizeof(VRN64_State) == 80 && alignof(VRN64_State) == 8, "VRN64_State layout");
static_assert(sizeof(VRN32_Canonical) == 4 && sizeof(VRN64_Canonical) == 8, "canonical records");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(VRN32_State) == 44 && _Alignof(VRN32_State) == 4, "VRN32_State layout");
_Static_assert(sizeof(VRN64_State) == 80 && _Alignof(VRN64_State) == 8, "VRN64_State layout");
_Static_assert(sizeof(VRN32_Canonical) == 4 && sizeof(VRN64_Canonical) == 8, "canonical records");
#endif

#endif /* KWO_VRN_H */
