/*
 * file_turn.cc - the per-thread answers of file_turn.h: a thread-local pointer to the hooks of
 * the file the thread is handling, null everywhere else.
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

Scope::Scope(Hooks* hooks) : previous_(current) { current = hooks; }

Scope::~Scope() { current = previous_; }

}  // namespace kwo::io::turn
