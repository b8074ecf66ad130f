/*
 * file_turn.cc - the per-thread answers of file_turn.h: a thread-local pointer to the hooks of
 * the file the thread is handling, null everywhere else; and the undoable replacement, which
 * the run keeps in records of its own so that their names outlive the file's operation.
 */
#include "io/file_turn.h"

namespace kwo::io::turn {
namespace {

thread_local Hooks* current = nullptr;

}  // namespace

bool mayAsk(void) {
  if (current == nullptr) return true;
  current->askedToAsk = true;
  return false;
}

bool awaitCommit(Step step) {
  if (current == nullptr || current->awaitCommit == nullptr) return true;
  if (current->awaitCommit(current->context, step)) return true;
  current->abandoned = true;
  return false;
}

void madeFinal(const char* name, const PLATFORM_FileStatus& identity) {
  if (current != nullptr && current->madeFinal != nullptr) current->madeFinal(current->context, name, identity);
}

bool replaceUndoably(const char* privateName, const char* name, const PLATFORM_FileStatus& output,
                     const PLATFORM_FileStatus& replaced) {
  if (current == nullptr || current->keepExchange == nullptr) return false;
  Exchange* const exchange = current->keepExchange(current->context);
  exchange->name = name;
  exchange->displacedName = privateName;
  exchange->output = output;
  exchange->displaced = replaced;
  /* Registered before it is made, so that no signal finds it made and unknown; the handler
   * undoes only what it finds exchanged. */
  const auto enrol = [&] {
    exchange->registration = PLATFORM_registerExchange(exchange->name.c_str(), exchange->output,
                                                       exchange->displacedName.c_str(), exchange->displaced);
    return exchange->registration >= 0;
  };
  PLATFORM_FileStatus displaced;
  bool made = enrol() && PLATFORM_exchangeOutput(privateName, name, &displaced) == 0;
  if (made && !PLATFORM_sameFile(displaced, replaced)) {
    /* Another file took the name since it was looked at: that one is the file replaced. */
    PLATFORM_forgetOutput(exchange->registration);
    exchange->displaced = displaced;
    /* With the table full now, the run still settles or undoes it; only a signal would leave
     * that file under the private name (whole). */
    (void)enrol();
  }
  if (!made) {
    PLATFORM_forgetOutput(exchange->registration);
    current->dropExchange(current->context);
  }
  return made;
}

Scope::Scope(Hooks* hooks) : previous_(current) { current = hooks; }

Scope::~Scope() { current = previous_; }

}  // namespace kwo::io::turn
