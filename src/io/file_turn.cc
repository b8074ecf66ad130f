/*
 * file_turn.cc - the per-thread answers of file_turn.h: a thread-local pointer to the hooks of
 * the file the thread is handling, null everywhere else.
 */
#include "io/file_turn.h"
#include <cstdlib>

namespace kwo::io::turn {
namespace {

thread_local Hooks* current = nullptr;

}  // namespace

bool mayAsk(void) {
  if (current == nullptr) return true;
  current->askedToAsk = true;
  return false;
}

bool awaitCommit(void) {
  if (current == nullptr || current->awaitCommit == nullptr || getenv("NOGATE")) return true;
  if (current->awaitCommit(current->context)) return true;
  current->abandoned = true;
  return false;
}

Scope::Scope(Hooks* hooks) : previous_(current) { current = hooks; }

Scope::~Scope() { current = previous_; }

}  // namespace kwo::io::turn
