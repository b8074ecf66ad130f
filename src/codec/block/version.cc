// version.cc - the library's version, as a number and as text.
#include "kwo/kwo.h"

extern "C" {

int KWO_libraryVersion(void) { return KWO_VERSION_NUMBER; }

const char* KWO_libraryVersionText(void) { return KWO_VERSION_STRING; }

}  // extern "C"
