/* c_api_check.c - the public headers compile as C11 and their operations link from C. */
#include "kwo/kwo.h"
#include "kwo/vrn.h"

int kwo_c_api_check(void);

int kwo_c_api_check(void) {
  static const char input[] = "a block compressed and decoded from C, a block compressed and decoded";
  char compressed[KWO_MAX_COMPRESSED_SIZE(sizeof input)];
  char decoded[sizeof input];
  int size = KWO_encode(input, compressed, (int)sizeof input, (int)sizeof compressed);
  if (size <= 0) return 1;
  if (KWO_decodeSafe(compressed, decoded, size, (int)sizeof decoded) != (int)sizeof input) return 2;
  if (VRN32_hash(decoded, sizeof decoded, 0) != VRN32_hash(input, sizeof input, 0)) return 3;
  if (KWO_libraryVersion() != KWO_VERSION_NUMBER) return 4;
  return 0;
}
