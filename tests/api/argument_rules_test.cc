// argument_rules_test.cc - every public call under the arguments a careless caller passes: null
// pointers, negative and overflowing sizes, rooms too small for the result.
//
// Each header states what such a call gives; these tables hold the library to it. Outputs live
// in heap buffers of exactly the room the call is told about, so that under the sanitizers a
// single byte written outside them fails the run; with a negative room the buffer is 16 bytes,
// as a caller who computed the room wrongly would have.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kwo/kwo.h"
#include "kwo/kwo_frame.h"
#include "kwo/kwo_hc.h"
#include "kwo/kwo_parallel.h"
#include "kwo/vrn.h"
#include "support/test_data.h"

namespace kwo::test {
namespace {

// A heap buffer of exactly `size` bytes (16 for a negative size).
struct Room {
  explicit Room(int size) : bytes(size >= 0 ? static_cast<size_t>(size) : 16) {
    // Allocated in the body because `data` is declared before `bytes` and so is initialized first.
    // For a size of 0 the pointer is still not null, so a call told it has no room is tested on
    // the size alone, and a single byte written is already out of bounds.
    data.reset(new char[bytes == 0 ? 0 : bytes]);
  }
  std::unique_ptr<char[]> data;
  size_t bytes;
};

// Built on the first call and kept until the process ends, so the tests can hold raw pointers into
// it. They share the one object and must not change it.
const Bytes& input() {
  static const Bytes data = makeData(DataKind::Text, 4096, 7);
  return data;
}

// ---- Block compressors ------------------------------------------------------------------

// One compressor as the table sees it: input size and room in, result out.
using Compressor = std::function<int(const char* src, char* dst, int srcSize, int capacity)>;

// `name` goes into the failure messages, the only way to tell which entry of a loop failed.
struct NamedCompressor {
  const char* name;
  Compressor run;
};

// Wraps each encoder in the one signature the tests loop over, fixing its level or acceleration. A
// wrapper that needs a state makes a new one inside the call, so no history passes from one run to
// the next; the room test depends on that when it compares the bytes of two runs.
std::vector<NamedCompressor> compressors() {
  return {
      {"KWO_encode", [](const char* s, char* d, int n, int c) { return KWO_encode(s, d, n, c); }},
      {"KWO_encodeFast", [](const char* s, char* d, int n, int c) { return KWO_encodeFast(s, d, n, c, 3); }},
      {"KWO_encodeFastWithState",
       [](const char* s, char* d, int n, int c) {
         // Declared without an initializer: this entry point has to prepare the state itself,
         // while the quick-reset variant below is handed a value-initialized one.
         KWO_Stream state;
         return KWO_encodeFastWithState(&state, s, d, n, c, 1);
       }},
      {"KWO_encodeFastWithStateQuickReset",
       [](const char* s, char* d, int n, int c) {
         KWO_Stream state{};
         return KWO_encodeFastWithStateQuickReset(&state, s, d, n, c, 1);
       }},
      {"KWO_encodeFastContinue",
       [](const char* s, char* d, int n, int c) {
         KWO_Stream stream{};
         return KWO_encodeFastContinue(&stream, s, d, n, c, 1);
       }},
      {"KWOHC_encode", [](const char* s, char* d, int n, int c) { return KWOHC_encode(s, d, n, c, 9); }},
      {"KWOHC_encode level 12", [](const char* s, char* d, int n, int c) { return KWOHC_encode(s, d, n, c, 12); }},
      {"KWOHC_encodeWithState",
       [](const char* s, char* d, int n, int c) {
         auto state = std::make_unique<KWOHC_Stream>();
         return KWOHC_encodeWithState(state.get(), s, d, n, c, 4);
       }},
      {"KWOHC_encodeWithStateQuickReset",
       [](const char* s, char* d, int n, int c) {
         auto state = std::make_unique<KWOHC_Stream>();
         // The quick-reset call is given a state that has been initialized, so this must come
         // before it. The plain KWOHC_encodeWithState entry above skips the step.
         KWOHC_initStreamInPlace(state.get(), sizeof *state);
         return KWOHC_encodeWithStateQuickReset(state.get(), s, d, n, c, 4);
       }},
      {"KWOHC_encodeContinue",
       [](const char* s, char* d, int n, int c) {
         auto stream = std::make_unique<KWOHC_Stream>();
         // KWOHC_encodeContinue takes no level argument, so the level is set here, on the stream,
         // before the call.
         KWOHC_resetStream(stream.get(), 9);
         return KWOHC_encodeContinue(stream.get(), s, d, n, c);
       }},
  };
}

// A first run with worst-case room gives the reference size `full` and the reference bytes. Each
// smaller room must then yield 0, and a room of exactly `full` must yield either 0 or the same
// block, so a truncated block reported as a success fails the test.
TEST(ArgumentRules, CompressorsGiveTheWholeBlockOrNothingInAnyRoom) {
  const Bytes& in = input();
  const int n = isize(in);
  for (const auto& compressor : compressors()) {
    Room ample(KWO_maxCompressedSize(n));
    const int full = compressor.run(chars(in), ample.data.get(), n, KWO_maxCompressedSize(n));
    ASSERT_GT(full, 0) << compressor.name;
    // The negative values are passed on as they are while Room supplies 16 real bytes, so a
    // negative capacity taken for a huge unsigned one would overrun the buffer. The last two
    // values sit on both sides of the edge: one byte short, and an exact fit.
    for (int capacity : {INT_MIN, -2000000000, -1, 0, 1, 2, 15, 16, full / 2, full - 1, full}) {
      Room room(capacity);
      const int r = compressor.run(chars(in), room.data.get(), n, capacity);
      // Below the worst case a compressor may give up even where the block would have fitted.
      if (capacity < full || r == 0) {
        // For a capacity below `full` this demands the refusal. At `full` itself the branch is
        // entered only when r is 0 already, so giving up there passes.
        EXPECT_EQ(r, 0) << compressor.name << " into " << capacity;
      } else {
        // Stops the test on a mismatch, because the comparison below reads `full` bytes from a
        // buffer that holds exactly that many.
        ASSERT_EQ(r, full) << compressor.name << " into " << capacity;
        EXPECT_EQ(std::memcmp(room.data.get(), ample.data.get(), static_cast<size_t>(full)), 0) << compressor.name;
      }
    }
    // An empty input is the block 0x00 wherever a byte fits, and nothing otherwise.
    for (int capacity : {-1, 0, 1}) {
      Room room(capacity);
      // The source pointer is valid but the size is 0. Capacities -1 and 0 must give 0, and
      // capacity 1 must give 1, the length of the one-byte empty block.
      EXPECT_EQ(compressor.run(chars(in), room.data.get(), 0, capacity), capacity == 1 ? 1 : 0)
          << compressor.name << " of nothing into " << capacity;
    }
  }
}

// Here 0 is the refusal. The sizes tried are negative or above KWO_MAX_INPUT_SIZE, and the source
// holds only 4096 bytes, so an encoder that trusted a huge size would read far past its end.
TEST(ArgumentRules, CompressorsRefuseSizesOutOfRangeAndMissingBuffers) {
  Room room(64);
  const char* src = chars(input());
  for (const auto& compressor : compressors()) {
    for (int size : {-1, INT_MIN, KWO_MAX_INPUT_SIZE + 1, INT_MAX}) {
      EXPECT_EQ(compressor.run(src, room.data.get(), size, 64), 0) << compressor.name << " size " << size;
    }
    EXPECT_EQ(compressor.run(nullptr, room.data.get(), 10, 64), 0) << compressor.name << ": no input";
    EXPECT_EQ(compressor.run(src, nullptr, 10, 64), 0) << compressor.name << ": no output";
    // A null source is refused only when there are bytes to read: with size 10 above the result is
    // 0, with size 0 it is the one-byte empty block.
    EXPECT_EQ(compressor.run(nullptr, room.data.get(), 0, 64), 1) << compressor.name << ": nothing to read";
  }
}

// These encoders take the size by pointer: it goes in as the bytes on offer and comes back as the
// bytes consumed. The output must fit the target and decode to exactly that prefix of the input,
// which shows that the two reported numbers agree with each other.
TEST(ArgumentRules, FillToCapacityCompressorsStayInsideTheTarget) {
  const Bytes& in = input();
  using Fit = std::function<int(const char*, char*, int*, int)>;
  // One state serves both KWOHC entries and every target, so it carries what earlier calls left in
  // it. KWOHC_encodeToFit has to cope with that by itself.
  auto hcState = std::make_unique<KWOHC_Stream>();
  const struct {
    const char* name;
    Fit run;
  } fits[] = {
      {"KWO_encodeToFit", [](const char* s, char* d, int* n, int t) { return KWO_encodeToFit(s, d, n, t); }},
      {"KWOHC_encodeToFit",
       [&](const char* s, char* d, int* n, int t) { return KWOHC_encodeToFit(hcState.get(), s, d, n, t, 9); }},
      {"KWOHC_encodeContinueToFit",
       [&](const char* s, char* d, int* n, int t) {
         // Without this reset the call would continue the stream of the previous target, and its
         // block could refer to history that the plain decoder below is not given.
         KWOHC_resetStream(hcState.get(), 9);
         return KWOHC_encodeContinueToFit(hcState.get(), s, d, n, t);
       }},
  };
  for (const auto& fit : fits) {
    for (int target : {INT_MIN, -1, 0, 1, 2, 7, 100, 1000}) {
      Room room(target);
      // Set again for every target, since the previous call overwrote it with what it consumed.
      int consumed = isize(in);
      const int r = fit.run(chars(in), room.data.get(), &consumed, target);
      // A target below 1 cannot hold even the empty block, so the result is 0 and there is nothing
      // to decode.
      if (target < 1) {
        EXPECT_EQ(r, 0) << fit.name << " into " << target;
        continue;
      }
      ASSERT_GT(r, 0) << fit.name << " into " << target;
      ASSERT_LE(r, target) << fit.name;
      // The extra byte keeps the vector non-empty, and its pointer usable, if a tiny target
      // consumed 0 bytes. It also leaves room for a block that decodes to one byte too many to
      // show up as a wrong length.
      Bytes decoded(static_cast<size_t>(consumed) + 1);
      EXPECT_EQ(KWO_decodeSafe(room.data.get(), chars(decoded), r, isize(decoded)), consumed) << fit.name;
      EXPECT_EQ(std::memcmp(decoded.data(), in.data(), static_cast<size_t>(consumed)), 0) << fit.name;
    }
    Room room(64);
    int size = 10;
    EXPECT_EQ(fit.run(nullptr, room.data.get(), &size, 64), 0) << fit.name << ": no input";
    EXPECT_EQ(fit.run(chars(in), nullptr, &size, 64), 0) << fit.name << ": no output";
    EXPECT_EQ(fit.run(chars(in), room.data.get(), nullptr, 64), 0) << fit.name << ": no size";
    for (int bad : {-1, KWO_MAX_INPUT_SIZE + 1}) {
      // Written before each call because the encoder gets the address of `size` and may change it.
      size = bad;
      EXPECT_EQ(fit.run(chars(in), room.data.get(), &size, 64), 0) << fit.name << " size " << bad;
    }
  }
  int size = 10;
  Room room(64);
  // Called outside the table because the wrappers there are bound to hcState and cannot pass a
  // null state.
  EXPECT_EQ(KWOHC_encodeToFit(nullptr, chars(in), room.data.get(), &size, 64, 9), 0);
}

// A row of calls that return an int: what the header says they give.
struct IntRow {
  const char* call;
  std::function<int()> run;
  // Checks that are not integers are written as comparisons, whose true converts to 1: a creator
  // that must return null is run as `== nullptr` and expected to give 1.
  int expected;
};

// The lambdas run here, in table order, not when the table is built. Rows that share an object
// therefore see what the earlier rows did to it.
void checkRows(const std::vector<IntRow>& rows) {
  for (const auto& row : rows) EXPECT_EQ(row.run(), row.expected) << row.call;
}

TEST(ArgumentRules, BlockCodecStatesAndStreams) {
  const char* src = chars(input());
  Room out(KWO_maxCompressedSize(100));
  // The array is aligned to 8, so `misaligned + 1` cannot be. With 8 spare bytes,
  // sizeof(KWO_Stream) + 7 remain from that address, so the state would fit and the refusal must
  // come from the alignment alone.
  alignas(8) static char misaligned[sizeof(KWO_Stream) + 8];
  auto stream = std::make_unique<KWO_Stream>();
  auto hc = std::make_unique<KWOHC_Stream>();
  KWO_DecodeStream decodeStream{};
  checkRows({
      {"KWO_maxCompressedSize(-1)", [] { return KWO_maxCompressedSize(-1); }, 0},
      {"KWO_maxCompressedSize(max + 1)", [] { return KWO_maxCompressedSize(KWO_MAX_INPUT_SIZE + 1); }, 0},
      {"KWO_MAX_COMPRESSED_SIZE(-1)", [] { return KWO_MAX_COMPRESSED_SIZE(-1); }, 0},
      {"KWO_decodeRingBufferSize(-1)", [] { return KWO_decodeRingBufferSize(-1); }, 0},
      {"KWO_encodeFastWithState(null state)",
       [&] { return KWO_encodeFastWithState(nullptr, src, out.data.get(), 100, 100, 1); }, 0},
      {"KWO_encodeFastWithState(misaligned state)",
       [&] { return KWO_encodeFastWithState(misaligned + 1, src, out.data.get(), 100, 100, 1); }, 0},
      {"KWO_encodeFastWithStateQuickReset(null state)",
       [&] { return KWO_encodeFastWithStateQuickReset(nullptr, src, out.data.get(), 100, 100, 1); }, 0},
      {"KWO_encodeFastContinue(null stream)",
       [&] { return KWO_encodeFastContinue(nullptr, src, out.data.get(), 100, 200, 1); }, 0},
      {"KWO_initStreamInPlace(null)", [] { return KWO_initStreamInPlace(nullptr, 1 << 20) == nullptr; }, 1},
      {"KWO_loadDictionary(null stream)", [&] { return KWO_loadDictionary(nullptr, src, 100); }, 0},
      {"KWO_loadDictionary(null dictionary)", [&] { return KWO_loadDictionary(stream.get(), nullptr, 100); }, 0},
      {"KWO_loadDictionary(negative size)", [&] { return KWO_loadDictionary(stream.get(), src, -5); }, 0},
      {"KWO_saveDictionary(null stream)", [&] { return KWO_saveDictionary(nullptr, out.data.get(), 100); }, 0},
      {"KWO_saveDictionary(null buffer)",
       [&] {
         // Gives the stream 100 bytes of history first. On a stream with none, saving 0 bytes
         // would be the right answer with a good buffer too, and the row would prove nothing about
         // the null one.
         KWO_loadDictionary(stream.get(), src, 100);
         return KWO_saveDictionary(stream.get(), nullptr, 100);
       },
       0},
      {"KWO_freeStream(null)", [] { return KWO_freeStream(nullptr); }, 0},
      {"KWO_freeDecodeStream(null)", [] { return KWO_freeDecodeStream(nullptr); }, 0},
      {"KWO_setDecodeHistory(null stream)", [&] { return KWO_setDecodeHistory(nullptr, src, 10); }, 0},
      {"KWO_setDecodeHistory(null dictionary) declares none",
       [&] { return KWO_setDecodeHistory(&decodeStream, nullptr, 10) == 1 && decodeStream.recentSize == 0; }, 1},
      {"KWOHC_encodeWithState(null state)",
       [&] { return KWOHC_encodeWithState(nullptr, src, out.data.get(), 100, 200, 9); }, 0},
      {"KWOHC_encodeWithStateQuickReset(null state)",
       [&] { return KWOHC_encodeWithStateQuickReset(nullptr, src, out.data.get(), 100, 200, 9); }, 0},
      {"KWOHC_encodeContinue(null stream)", [&] { return KWOHC_encodeContinue(nullptr, src, out.data.get(), 100, 200); },
       0},
      {"KWOHC_encodeContinueToFit(null stream)",
       [&] {
         // The size travels by pointer, so it needs a variable; a valid one leaves the null stream
         // as the only bad argument.
         int n = 100;
         return KWOHC_encodeContinueToFit(nullptr, src, out.data.get(), &n, 200);
       },
       0},
      {"KWOHC_initStreamInPlace(null)", [] { return KWOHC_initStreamInPlace(nullptr, 1 << 20) == nullptr; }, 1},
      {"KWOHC_loadDictionary(null stream)", [&] { return KWOHC_loadDictionary(nullptr, src, 100); }, 0},
      {"KWOHC_loadDictionary(null dictionary)", [&] { return KWOHC_loadDictionary(hc.get(), nullptr, 100); }, 0},
      {"KWOHC_saveDictionary(null stream)", [&] { return KWOHC_saveDictionary(nullptr, out.data.get(), 100); }, 0},
      {"KWOHC_saveDictionary(null buffer)",
       [&] {
         // As in the KWO_saveDictionary row, history is loaded so that the 0 is owed to the null
         // buffer.
         KWOHC_loadDictionary(hc.get(), src, 100);
         return KWOHC_saveDictionary(hc.get(), nullptr, 100);
       },
       0},
      {"KWOHC_freeStream(null)", [] { return KWOHC_freeStream(nullptr); }, 0},
  });
  // The calls that return nothing accept a null stream and do nothing (a crash fails the run).
  KWO_resetStream(nullptr);
  KWO_resetStreamQuick(nullptr);
  // The dictionary stream passed here is a real one, so only the null receiving stream is being
  // tried; the KWOHC call below does the same.
  KWO_attachDictionary(nullptr, stream.get());
  KWOHC_resetStream(nullptr, 9);
  KWOHC_resetStreamQuick(nullptr, 9);
  KWOHC_setLevel(nullptr, 9);
  KWOHC_setFavorDecSpeed(nullptr, 1);
  KWOHC_attachDictionary(nullptr, hc.get());
}

// A genuine block is encoded first and each row then spoils one aspect of a call that would
// otherwise decode it. That way a refusal can be put down to the named argument and not to bad
// data.
TEST(ArgumentRules, DecodersRejectMissingBuffersAndNegativeSizes) {
  const Bytes& in = input();
  Room block(KWO_maxCompressedSize(isize(in)));
  const int size = KWO_encode(chars(in), block.data.get(), isize(in), KWO_maxCompressedSize(isize(in)));
  ASSERT_GT(size, 0);
  const char* b = block.data.get();
  Room out(isize(in));
  char* d = out.data.get();
  const int n = isize(in);
  // Shared by the last two rows, both of which must be refused; the null-stream row does not touch
  // it.
  KWO_DecodeStream stream{};
  const struct {
    const char* call;
    std::function<int()> run;
  } rows[] = {
      {"KWO_decodeSafe(null src)", [&] { return KWO_decodeSafe(nullptr, d, size, n); }},
      {"KWO_decodeSafe(null dst)", [&] { return KWO_decodeSafe(b, nullptr, size, n); }},
      {"KWO_decodeSafe(negative src size)", [&] { return KWO_decodeSafe(b, d, -1, n); }},
      {"KWO_decodeSafe(negative room)", [&] { return KWO_decodeSafe(b, d, size, -1); }},
      {"KWO_decodeSafe(room INT_MIN)", [&] { return KWO_decodeSafe(b, d, size, INT_MIN); }},
      {"KWO_decodeSafe(room one short)", [&] { return KWO_decodeSafe(b, d, size, n - 1); }},
      {"KWO_decompress_safe_usingDict(null dictionary)",
       [&] { return KWO_decompress_safe_usingDict(b, d, size, n, nullptr, 10); }},
      {"KWO_decompress_safe_usingDict(negative dictionary)",
       [&] { return KWO_decompress_safe_usingDict(b, d, size, n, b, -1); }},
      {"KWO_decodeSafePartial(null src)", [&] { return KWO_decodeSafePartial(nullptr, d, size, n, n); }},
      {"KWO_decodeSafePartial(negative target)", [&] { return KWO_decodeSafePartial(b, d, size, -1, n); }},
      {"KWO_decodeSafePartial(negative room)", [&] { return KWO_decodeSafePartial(b, d, size, n, -1); }},
      {"KWO_decodeSafeContinue(null stream)", [&] { return KWO_decodeSafeContinue(nullptr, b, d, size, n); }},
      {"KWO_decodeSafeContinue(null src)", [&] { return KWO_decodeSafeContinue(&stream, nullptr, d, size, n); }},
      {"KWO_decodeSafeContinue(negative room)", [&] { return KWO_decodeSafeContinue(&stream, b, d, size, -7); }},
  };
  // The result must be below 0, not merely 0: an empty block decodes to 0 bytes, so 0 would read
  // as a success.
  for (const auto& row : rows) EXPECT_LT(row.run(), 0) << row.call;
  // The same block, buffer and sizes without the fault decode to all 4096 bytes. This proves that
  // the block was good while the rows above were refusing it.
  EXPECT_EQ(KWO_decodeSafe(b, d, size, n), n);
}

// ---- Frame codec --------------------------------------------------------------------------

size_t codeOf(size_t result) { return KWOF_isError(result) ? static_cast<size_t>(KWOF_errorCode(result)) : 0; }

// A row of frame calls: the error code the header gives (0: not an error).
struct FrameRow {
  const char* call;
  std::function<size_t()> run;
  // Compared with what codeOf returns, so KWOF_OK_NoError accepts any result that is not an error,
  // whatever byte count it carries.
  KWOF_ErrorCode expected;
};

// The two creators differ when the version is wrong: the compression one leaves the caller's
// pointer alone, the decompression one sets it to null. Both pointers start from a non-null
// marker, since a null start could not tell the two behaviours apart.
TEST(ArgumentRules, ContextCreatorsCheckTheirArguments) {
  KWOF_CompressionContext* c = nullptr;
  KWOF_DecompressionContext* d = nullptr;
  EXPECT_EQ(codeOf(KWOF_createCompressionContext(nullptr, KWOF_VERSION)), KWOF_ERROR_GENERIC);
  EXPECT_EQ(codeOf(KWOF_createDecompressionContext(nullptr, KWOF_VERSION)), KWOF_ERROR_GENERIC);
  // The variable's own address serves as the marker: it is not null and is no context. It is only
  // compared, and must not be dereferenced or freed.
  auto* const untouched = reinterpret_cast<KWOF_CompressionContext*>(&c);
  for (unsigned version : {0u, 99u, KWOF_VERSION + 1u, ~0u}) {
    c = untouched;
    EXPECT_EQ(codeOf(KWOF_createCompressionContext(&c, version)), KWOF_ERROR_headerVersion_wrong) << version;
    EXPECT_EQ(c, untouched) << "the out value stays as it was";
    // A marker again, so that the null expected below can only have been stored by the call.
    d = reinterpret_cast<KWOF_DecompressionContext*>(&d);
    EXPECT_EQ(codeOf(KWOF_createDecompressionContext(&d, version)), KWOF_ERROR_headerVersion_wrong) << version;
    EXPECT_EQ(d, nullptr) << "the out value is set to none";
  }
  // With the right version the same variables receive real contexts, replacing the markers before
  // the two frees.
  ASSERT_EQ(KWOF_createCompressionContext(&c, KWOF_VERSION), 0u);
  ASSERT_EQ(KWOF_createDecompressionContext(&d, KWOF_VERSION), 0u);
  KWOF_freeCompressionContext(c);
  KWOF_freeDecompressionContext(d);
}

// A bound is the input size plus overhead, so near SIZE_MAX the sum would wrap to a small number
// and a caller would allocate too little. The test demands an error there, and elsewhere a bound
// that is not below the input. It runs once with default preferences and once with both checksums
// on.
TEST(ArgumentRules, BoundsReportWhatCannotBeRepresented) {
  KWOF_Preferences both{};
  both.info.blockChecksumFlag = 1;
  both.info.contentChecksumFlag = 1;
  for (const KWOF_Preferences* prefs : {static_cast<const KWOF_Preferences*>(nullptr), static_cast<const KWOF_Preferences*>(&both)}) {
    // Sizes where very little overhead is enough to wrap: SIZE_MAX - 1 plus 2 is already 0.
    for (size_t size : {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX - 100, SIZE_MAX - 65536}) {
      EXPECT_EQ(codeOf(KWOF_frameBound(size, prefs)), KWOF_ERROR_srcSize_tooLarge) << size;
      EXPECT_EQ(codeOf(KWOF_chunkBound(size, prefs)), KWOF_ERROR_srcSize_tooLarge) << size;
    }
    // Wherever a bound is given it is no smaller than the input, up to the top of the range;
    // half the range has a bound.
    EXPECT_FALSE(KWOF_isError(KWOF_frameBound(SIZE_MAX / 2, prefs)));
    // Runs 1, 4, 13, 40 and so on, which spreads a few dozen probes over the lower half of the
    // range. A frame's bound must be strictly larger than the input because a frame has a header;
    // a chunk's bound may equal it.
    for (size_t size = 1; size != 0 && size < SIZE_MAX / 2; size = size * 3 + 1) {
      EXPECT_GT(KWOF_frameBound(size, prefs), size);
      EXPECT_GE(KWOF_chunkBound(size, prefs), size);
    }
    // Walks the range in 4096 probes that end exactly on SIZE_MAX, as the start lies 4095 steps
    // below it. The next addition wraps to step - 1, which is below the start, and that is what
    // ends the loop; a plain upper limit could not, since no size_t exceeds SIZE_MAX.
    for (size_t step = SIZE_MAX / 4096, size = SIZE_MAX - 4095 * step; size >= SIZE_MAX - 4095 * step; size += step) {
      const size_t frame = KWOF_frameBound(size, prefs);
      const size_t chunk = KWOF_chunkBound(size, prefs);
      // Both answers are allowed at these sizes, an error or a true bound. What fails is a wrapped
      // sum, which would come out smaller than `size`.
      EXPECT_TRUE(KWOF_isError(frame) ? codeOf(frame) == KWOF_ERROR_srcSize_tooLarge : frame > size) << size;
      EXPECT_TRUE(KWOF_isError(chunk) ? codeOf(chunk) == KWOF_ERROR_srcSize_tooLarge : chunk >= size) << size;
    }
  }
  EXPECT_EQ(codeOf(KWOF_blockSizeOf(99)), KWOF_ERROR_maxBlockSize_invalid);
}

// Takes one frame through encoder and decoder calls with a null in each place. Afterwards it
// decodes the same frame in pieces to show that null buffers without a size are ordinary empty
// input or output for the decoder.
TEST(ArgumentRules, FrameCallsCheckTheirPointers) {
  const Bytes& in = input();
  const void* src = in.data();
  const size_t n = in.size();
  KWOF_CompressionContext* c;
  KWOF_DecompressionContext* d;
  ASSERT_EQ(KWOF_createCompressionContext(&c, KWOF_VERSION), 0u);
  ASSERT_EQ(KWOF_createDecompressionContext(&d, KWOF_VERSION), 0u);
  Bytes out(KWOF_frameBound(n, nullptr));
  Bytes frame(out.size());
  // A valid frame for the decoding rows and for the piecewise decoding after them. It is kept
  // apart from `out`, which the encoding rows overwrite.
  const size_t frameSize = KWOF_encodeFrameStandalone(frame.data(), frame.size(), src, n, nullptr);
  ASSERT_FALSE(KWOF_isError(frameSize));
  // Opens a frame on the shared context. The encoder rows that follow its use need one open, or
  // they could be refused for a reason other than their null pointer.
  auto begun = [&] {
    const size_t r = KWOF_beginFrame(c, out.data(), out.size(), nullptr, nullptr);
    EXPECT_FALSE(KWOF_isError(r));
  };
  KWOF_FrameInfo info{};
  size_t dstSize = 0, srcSize = 0;
  // The order of the rows matters. The null-source row opens a frame on `c`, the next rows use
  // that same frame, and "endFrame after the refusal" closes it, which works only if the refused
  // calls before it left the frame open.
  const std::vector<FrameRow> rows = {
      {"KWOF_beginFrame(null context)", [&] { return KWOF_beginFrame(nullptr, out.data(), out.size(), nullptr, nullptr); },
       KWOF_ERROR_GENERIC},
      {"KWOF_beginFrame(null dst)", [&] { return KWOF_beginFrame(c, nullptr, 100, nullptr, nullptr); },
       KWOF_ERROR_dstMaxSize_tooSmall},
      {"KWOF_encodeChunk(null context)", [&] { return KWOF_encodeChunk(nullptr, out.data(), out.size(), src, n, nullptr); },
       KWOF_ERROR_GENERIC},
      {"KWOF_encodeChunk(null src)",
       [&] {
         begun();
         return KWOF_encodeChunk(c, out.data(), out.size(), nullptr, 10, nullptr);
       },
       KWOF_ERROR_srcPtr_wrong},
      {"KWOF_encodeChunk(null src, no bytes)", [&] { return KWOF_encodeChunk(c, out.data(), out.size(), nullptr, 0, nullptr); },
       KWOF_OK_NoError},
      {"KWOF_encodeChunk(null dst)", [&] { return KWOF_encodeChunk(c, nullptr, out.size(), src, n, nullptr); },
       KWOF_ERROR_dstMaxSize_tooSmall},
      {"KWOF_flushFrame(null context)", [&] { return KWOF_flushFrame(nullptr, out.data(), out.size(), nullptr); },
       KWOF_ERROR_GENERIC},
      {"KWOF_endFrame(null context)", [&] { return KWOF_endFrame(nullptr, out.data(), out.size(), nullptr); },
       KWOF_ERROR_GENERIC},
      {"KWOF_endFrame(null dst)", [&] { return KWOF_endFrame(c, nullptr, out.size(), nullptr); },
       KWOF_ERROR_dstMaxSize_tooSmall},
      {"KWOF_endFrame after the refusal", [&] { return KWOF_endFrame(c, out.data(), out.size(), nullptr); },
       KWOF_OK_NoError},
      {"KWOF_encodeWholeFrame(null context)",
       [&] { return KWOF_encodeWholeFrame(nullptr, out.data(), out.size(), src, n, nullptr, nullptr); },
       KWOF_ERROR_GENERIC},
      {"KWOF_encodeWholeFrame(null src)",
       [&] { return KWOF_encodeWholeFrame(c, out.data(), out.size(), nullptr, n, nullptr, nullptr); },
       KWOF_ERROR_srcPtr_wrong},
      {"KWOF_encodeWholeFrame(null dst)", [&] { return KWOF_encodeWholeFrame(c, nullptr, out.size(), src, n, nullptr, nullptr); },
       KWOF_ERROR_dstMaxSize_tooSmall},
      {"KWOF_encodeFrameStandalone(null src)",
       [&] { return KWOF_encodeFrameStandalone(out.data(), out.size(), nullptr, n, nullptr); }, KWOF_ERROR_srcPtr_wrong},
      {"KWOF_encodeFrameStandalone(null dst)", [&] { return KWOF_encodeFrameStandalone(nullptr, out.size(), src, n, nullptr); },
       KWOF_ERROR_dstMaxSize_tooSmall},
      {"KWOF_encodeFrameStandalone(null src, no bytes)",
       [&] { return KWOF_encodeFrameStandalone(out.data(), out.size(), nullptr, 0, nullptr); }, KWOF_OK_NoError},
      {"KWOF_headerSize(null)", [&] { return KWOF_headerSize(nullptr, 10); }, KWOF_ERROR_srcPtr_wrong},
      {"KWOF_readFrameInfo(null context)",
       [&] {
         // Set inside the lambda because the loop clears both sizes before each row. The non-zero
         // value also lets the loop see whether the refused call put it back to 0.
         srcSize = frameSize;
         return KWOF_readFrameInfo(nullptr, &info, frame.data(), &srcSize);
       },
       KWOF_ERROR_GENERIC},
      {"KWOF_readFrameInfo(null src)",
       [&] {
         srcSize = frameSize;
         return KWOF_readFrameInfo(d, &info, nullptr, &srcSize);
       },
       KWOF_ERROR_srcPtr_wrong},
      {"KWOF_readFrameInfo(null size: no input)", [&] { return KWOF_readFrameInfo(d, &info, frame.data(), nullptr); },
       KWOF_ERROR_frameHeader_incomplete},
      {"KWOF_decodeChunk(null context)",
       [&] {
         // Both sizes go in non-zero and must come back as 0. A caller that adds them to its
         // positions would otherwise step over bytes that were neither read nor written.
         dstSize = out.size();
         srcSize = frameSize;
         return KWOF_decodeChunk(nullptr, out.data(), &dstSize, frame.data(), &srcSize, nullptr);
       },
       KWOF_ERROR_GENERIC},
      {"KWOF_decodeChunkUsingDict(null context)",
       [&] {
         dstSize = out.size();
         srcSize = frameSize;
         return KWOF_decodeChunkUsingDict(nullptr, out.data(), &dstSize, frame.data(), &srcSize, src, 10, nullptr);
       },
       KWOF_ERROR_GENERIC},
      {"KWOP_decompressFrame(null src)",
       [&] { return KWOP_decompressFrame(out.data(), out.size(), nullptr, frameSize, nullptr, 0, nullptr, 1); },
       KWOF_ERROR_frameHeader_incomplete},
  };
  for (const auto& row : rows) {
    // Rows that do not use the sizes thus start, and stay, at 0, so the check below concerns only
    // the rows that set them.
    dstSize = srcSize = 0;
    EXPECT_EQ(codeOf(row.run()), static_cast<size_t>(row.expected)) << row.call;
    // Picks its rows by the text of the label, so a new null-context row has to contain exactly
    // "(null context)" to be covered.
    if (std::string(row.call).find("(null context)") != std::string::npos && dstSize + srcSize != 0) {
      ADD_FAILURE() << row.call << " reports bytes written or consumed";
    }
  }

  // The decoder reads a null destination or size as no room, a null source or size as no input.
  KWOF_resetDecompression(d);
  // On return this holds how much of the frame the decoder took while it had no room for output;
  // the later call resumes from that offset.
  srcSize = frameSize;
  size_t hint = KWOF_decodeChunk(d, nullptr, nullptr, frame.data(), &srcSize, nullptr);
  EXPECT_FALSE(KWOF_isError(hint));
  EXPECT_NE(hint, 0u) << "a frame cannot end without room for its bytes";
  dstSize = out.size();
  // No source and no bytes, yet with room to write: the decoder must treat it as a pause and not
  // as an error.
  size_t noInput = 0;
  hint = KWOF_decodeChunk(d, out.data(), &dstSize, nullptr, &noInput, nullptr);
  EXPECT_FALSE(KWOF_isError(hint));
  // What the first call left unread. The second call was given no input, so it does not enter into
  // the sum.
  const size_t rest = frameSize - srcSize;
  size_t more = rest;
  dstSize = out.size();
  hint = KWOF_decodeChunk(d, out.data(), &dstSize, frame.data() + srcSize, &more, nullptr);
  // A hint of 0 says that the frame is complete. Together with `more` equal to `rest` and all n
  // bytes delivered by this call, it shows that the two odd calls before it lost nothing.
  EXPECT_EQ(hint, 0u);
  EXPECT_EQ(more, rest);
  ASSERT_EQ(dstSize, n);
  EXPECT_EQ(std::memcmp(out.data(), src, n), 0);

  // An absent dictionary is an empty one; every free and reset accepts null.
  KWOF_Dictionary* empty = KWOF_createDictionary(nullptr, 100);
  ASSERT_NE(empty, nullptr);
  // A dictionary made from a null source must be usable and not merely non-null, so a whole frame
  // is encoded with it.
  EXPECT_FALSE(KWOF_isError(KWOF_encodeWholeFrame(c, out.data(), out.size(), src, n, empty, nullptr)));
  KWOF_freeDictionary(empty);
  KWOF_freeDictionary(nullptr);
  KWOF_resetDecompression(nullptr);
  EXPECT_EQ(KWOF_freeCompressionContext(nullptr), 0u);
  EXPECT_EQ(KWOF_freeDecompressionContext(nullptr), 0u);
  KWOF_freeCompressionContext(c);
  KWOF_freeDecompressionContext(d);
}

// First the encoders get less than the bound, then the decoder gets less than the content. Every
// room is an exact heap buffer, so besides the error code the test relies on the sanitizers to
// catch a write past the end.
TEST(ArgumentRules, FrameCallsGivenTooLittleRoomWriteNothing) {
  const Bytes& in = input();
  KWOF_Preferences prefs{};
  prefs.info.contentChecksumFlag = 1;
  prefs.info.blockChecksumFlag = 1;
  const size_t bound = KWOF_frameBound(in.size(), &prefs);
  // The last value is one byte below the bound and must still be refused: these calls ask for the
  // worst-case room, whatever size the data would really compress to.
  for (size_t capacity : {size_t{0}, size_t{1}, size_t{18}, bound / 2, bound - 1}) {
    Room room(static_cast<int>(capacity));
    EXPECT_EQ(codeOf(KWOF_encodeFrameStandalone(room.data.get(), capacity, in.data(), in.size(), &prefs)),
              KWOF_ERROR_dstMaxSize_tooSmall)
        << capacity;
    // The parallel encoder, here with 2 workers, has to give the same answer as the serial one for
    // the same room.
    EXPECT_EQ(codeOf(KWOP_compressFrame(room.data.get(), capacity, in.data(), in.size(), nullptr, &prefs, 2)),
              KWOF_ERROR_dstMaxSize_tooSmall)
        << capacity;
  }
  // A frame decoded into every room smaller than its content: refused, never written past.
  Bytes frame(bound);
  // Encoded with the full bound, so the frame itself is sound and only the output room in the loop
  // below is at fault.
  const size_t frameSize = KWOF_encodeFrameStandalone(frame.data(), frame.size(), in.data(), in.size(), &prefs);
  ASSERT_FALSE(KWOF_isError(frameSize));
  // The largest room is 4095 bytes for 4096 of content, the closest miss there is.
  for (size_t capacity : {size_t{0}, size_t{1}, in.size() - 1}) {
    Room room(static_cast<int>(capacity));
    EXPECT_EQ(codeOf(KWOP_decompressFrame(room.data.get(), capacity, frame.data(), frameSize, nullptr, 0, nullptr, 1)),
              KWOF_ERROR_dstMaxSize_tooSmall)
        << capacity;
  }
}

// Null buffers with several workers and an input of several blocks, so that the workers would
// be the ones to touch them: refused before any of them starts.
TEST(ArgumentRules, ParallelFrameCallsCheckTheirPointersBeforeTheWorkers) {
  // 5 * 65536 + 17 is 327697 bytes: five full blocks of 64 KB and a last one of 17 bytes.
  const Bytes in = makeData(DataKind::Text, 5 * 65536 + 17, 11);
  KWOF_Preferences prefs{};
  prefs.info.blockSizeCode = 4;  // 64 KB blocks: six of them
  prefs.info.blockChecksumFlag = 1;
  Bytes frame(KWOF_frameBound(in.size(), &prefs));
  // This frame is decoded at the end of every pass below, although the refused encoding calls are
  // given its buffer as their destination. If one of them wrote there before refusing, that
  // decoding would fail.
  const size_t frameSize = KWOP_compressFrame(frame.data(), frame.size(), in.data(), in.size(), nullptr, &prefs, 4);
  ASSERT_FALSE(KWOF_isError(frameSize));
  Bytes out(in.size());
  // One worker and four must report the same codes, so the checks may not depend on which path the
  // call takes.
  for (unsigned workers : {1u, 4u}) {
    EXPECT_EQ(codeOf(KWOP_compressFrame(frame.data(), frame.size(), nullptr, in.size(), nullptr, &prefs, workers)),
              KWOF_ERROR_srcPtr_wrong)
        << workers;
    EXPECT_EQ(codeOf(KWOP_compressFrame(nullptr, frame.size(), in.data(), in.size(), nullptr, &prefs, workers)),
              KWOF_ERROR_dstMaxSize_tooSmall)
        << workers;
    // Starts at 1 so that the 0 expected after the refusal has to come from the call.
    size_t used = 1;
    EXPECT_EQ(codeOf(KWOP_decompressFrame(nullptr, out.size(), frame.data(), frameSize, nullptr, 0, &used, workers)),
              KWOF_ERROR_dstMaxSize_tooSmall)
        << workers;
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(codeOf(KWOP_decompressFrame(out.data(), out.size(), nullptr, frameSize, nullptr, 0, nullptr, workers)),
              KWOF_ERROR_frameHeader_incomplete)
        << workers;
    // The same frame and output buffer with nothing missing, after the refusals of this pass: the
    // whole content must come back.
    const size_t decoded = KWOP_decompressFrame(out.data(), out.size(), frame.data(), frameSize, nullptr, 0, nullptr, workers);
    ASSERT_EQ(decoded, in.size()) << workers;
    EXPECT_EQ(out, in);
  }
}

// ---- Hashes -------------------------------------------------------------------------------

TEST(ArgumentRules, HashesTakeNullAsNoBytesAndRefuseNoState) {
  // The length of 10 is ignored when the pointer is null: the hash equals that of no bytes with
  // the same seed, 5.
  EXPECT_EQ(VRN32_hash(nullptr, 10, 5), VRN32_hash("", 0, 5));
  EXPECT_EQ(VRN64_hash(nullptr, 10, 5), VRN64_hash("", 0, 5));
  VRN32_State s32{};
  VRN64_State s64{};
  ASSERT_EQ(VRN32_reset(&s32, 0), VRN_OK);
  ASSERT_EQ(VRN64_reset(&s64, 0), VRN_OK);
  // The calls run while the array is being filled, before the digests below are taken. The two
  // updates with a null input act on the live states s32 and s64, and those digests then check
  // that nothing was absorbed.
  const int rows[] = {
      VRN32_reset(nullptr, 0),           VRN64_reset(nullptr, 0),          VRN32_update(nullptr, "ab", 2),
      VRN64_update(nullptr, "ab", 2),    VRN32_update(&s32, nullptr, 10),  VRN64_update(&s64, nullptr, 10),
  };
  for (int r : rows) EXPECT_EQ(r, VRN_ERROR);
  EXPECT_EQ(VRN32_digest(&s32), VRN32_hash("", 0, 0)) << "a refused update leaves the state as it was";
  EXPECT_EQ(VRN64_digest(&s64), VRN64_hash("", 0, 0));
  // Without a state there is no way to report an error from a digest, so the result is plain 0;
  // the canonical readers below follow the same rule.
  EXPECT_EQ(VRN32_digest(nullptr), 0u);
  EXPECT_EQ(VRN64_digest(nullptr), 0u);
  EXPECT_EQ(VRN32_fromCanonical(nullptr), 0u);
  EXPECT_EQ(VRN64_fromCanonical(nullptr), 0u);
  EXPECT_EQ(VRN32_freeState(nullptr), VRN_OK);
  EXPECT_EQ(VRN64_freeState(nullptr), VRN_OK);
  // The calls that return nothing do nothing with a null pointer (a crash fails the run).
  VRN32_copyState(nullptr, &s32);
  // Each copy is tried with the null on either side, so both the destination and the source have
  // to be checked before the state is touched.
  VRN32_copyState(&s32, nullptr);
  VRN64_copyState(nullptr, &s64);
  VRN64_copyState(&s64, nullptr);
  VRN32_toCanonical(nullptr, 1);
  VRN64_toCanonical(nullptr, 1);
}

}  // namespace
}  // namespace kwo::test
