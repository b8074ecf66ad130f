// results.cc - naming and decoding the frame codec's results.
//
// The names are the error codes' identities for the people who read them: the file
// operations print them inside their own messages ("Decompression error : %s"), so the texts
// are fixed, one per code, in a table indexed by the code. "OK_NoError" and "ERROR_maxCode"
// belong to the table but are never handed out: only a value that really encodes an error has
// a name, and everything else is "Unspecified error code".
#include <array>
#include <string_view>

#include "codec/frame/results.h"

namespace kwo::frame {
namespace {

constexpr std::array<std::string_view, KWOF_ERROR_maxCode + 1> kErrorNames = {
    "OK_NoError",
    "ERROR_GENERIC",
    "ERROR_maxBlockSize_invalid",
    "ERROR_blockMode_invalid",
    "ERROR_contentChecksumFlag_invalid",
    "ERROR_compressionLevel_invalid",
    "ERROR_headerVersion_wrong",
    "ERROR_blockChecksum_invalid",
    "ERROR_reservedFlag_set",
    "ERROR_allocation_failed",
    "ERROR_srcSize_tooLarge",
    "ERROR_dstMaxSize_tooSmall",
    "ERROR_frameHeader_incomplete",
    "ERROR_frameType_unknown",
    "ERROR_frameSize_wrong",
    "ERROR_srcPtr_wrong",
    "ERROR_decompressionFailed",
    "ERROR_headerChecksum_invalid",
    "ERROR_contentChecksum_invalid",
    "ERROR_frameDecoding_alreadyStarted",
    "ERROR_maxCode",
};

// Every name is a literal, so its data() is a terminated C string.
static_assert(kErrorNames[KWOF_ERROR_frameDecoding_alreadyStarted] == "ERROR_frameDecoding_alreadyStarted");

constexpr const char* kUnspecified = "Unspecified error code";

}  // namespace
}  // namespace kwo::frame

using namespace kwo::frame;

extern "C" {

unsigned KWOF_isError(size_t result) { return isErrorResult(result) ? 1 : 0; }

KWOF_ErrorCode KWOF_errorCode(size_t result) {
  if (!isErrorResult(result)) return KWOF_OK_NoError;
  return static_cast<KWOF_ErrorCode>(static_cast<size_t>(0) - result);
}

const char* KWOF_errorName(size_t result) {
  if (!isErrorResult(result)) return kUnspecified;
  return kErrorNames[KWOF_errorCode(result)].data();
}

unsigned KWOF_versionNumber(void) { return KWOF_VERSION; }

int KWOF_maxLevel(void) { return KWOF_MAX_LEVEL; }

}  // extern "C"
