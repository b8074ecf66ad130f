/* dll_check.c - the C interface check of the test suite, linked to kwo.dll through its import
 * library instead of the static library: every operation it calls must be exported by the DLL
 * and declared for import by the headers. */
#include <stdio.h>

int kwo_c_api_check(void);

int main(void) {
  const int failed = kwo_c_api_check();
  if (failed != 0) fprintf(stderr, "kwo.dll: step %d of the C interface check failed\n", failed);
  return failed;
}
