#include "generator/files/temporary_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

namespace velmic {

namespace {

constexpr std::string_view NAME_PREFIX = ".velmic-";
constexpr std::string_view NAME_SUFFIX = ".tmp";

// The temporary files the process is writing, where a signal handler can
// find them: a slot's name is valid while its directory is not -1.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<int> directory{-1};
  char name[TemporaryFile::NAME_BYTES] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads slots without locks");

// One per thread writing a module at the same time; a file without a slot
// is still removed on errors, only not on signals.
Slot slots[32];

int claim_slot() {
  for (int i = 0; i < static_cast<int>(std::size(slots)); ++i) {
    bool free = false;
    if (slots[i].taken.compare_exchange_strong(free, true)) return i;
  }
  return -1;
}

void publish(int slot, int directory, const char* name) {
  if (slot < 0) return;
  std::memcpy(slots[slot].name, name, TemporaryFile::NAME_BYTES);
  slots[slot].directory.store(directory, std::memory_order_release);
}

void withdraw(int slot) {
  if (slot >= 0) slots[slot].directory.store(-1, std::memory_order_release);
}

const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls: unlinkat, sigaction, raise. The signal is
// blocked while the handler runs, so the raised one ends the program with
// the default action as soon as the handler returns.
void remove_and_end(int signal) {
  for (auto& slot : slots) {
    int directory = slot.directory.load(std::memory_order_acquire);
    if (directory >= 0) ::unlinkat(directory, slot.name, 0);
  }
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal, &default_action, nullptr);
  ::raise(signal);
}

// Decimal digits without a leading zero (but "0"), of at most `max` digits.
bool is_plain_number(std::string_view digits, size_t max) {
  if (digits.empty() || digits.size() > max || (digits[0] == '0' && digits.size() > 1)) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

void remove_temporary_files_on_signals() {
  struct sigaction action = {};
  action.sa_handler = remove_and_end;
  sigemptyset(&action.sa_mask);
  for (int signal : CLEANUP_SIGNALS) sigaddset(&action.sa_mask, signal);
  for (int signal : CLEANUP_SIGNALS) {
    struct sigaction old;
    if (::sigaction(signal, nullptr, &old) != 0) continue;
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

int temporary_file_owner(std::string_view name) {
  if (name.size() <= NAME_PREFIX.size() + NAME_SUFFIX.size() || name.substr(0, NAME_PREFIX.size()) != NAME_PREFIX ||
      name.substr(name.size() - NAME_SUFFIX.size()) != NAME_SUFFIX) {
    return 0;
  }
  std::string_view middle = name.substr(NAME_PREFIX.size(), name.size() - NAME_PREFIX.size() - NAME_SUFFIX.size());
  auto dash = middle.find('-');
  if (dash == std::string_view::npos || !is_plain_number(middle.substr(0, dash), 10) ||
      !is_plain_number(middle.substr(dash + 1), 20)) {
    return 0;
  }
  long long pid = 0;
  for (char digit : middle.substr(0, dash)) pid = pid * 10 + (digit - '0');
  // 0 and anything out of range is no process: kill() must never see a pid
  // below 1, which would name a process group.
  return pid >= 1 && pid <= INT_MAX ? static_cast<int>(pid) : 0;
}

void remove_abandoned_temporary_files(int directory, std::string_view path) {
  // The path alone would miss a change of working directory; the inode
  // alone, a directory removed and made again.
  static std::mutex mutex;
  static std::set<std::tuple<std::string, dev_t, ino_t>, std::less<>> swept;
  struct stat info;
  if (::fstat(directory, &info) != 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!swept.emplace(std::string(path), info.st_dev, info.st_ino).second) return;
  }
  int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return;
  }
  int self = ::getpid();
  while (const dirent* entry = ::readdir(entries)) {
    int owner = temporary_file_owner(entry->d_name);
    if (owner == 0 || owner == self) continue;
    // Signal 0 only asks whether the process exists; a file whose owner may
    // still run (or whose existence cannot be told) stays.
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    // Another run may remove it at the same moment; that is as good.
    ::unlinkat(directory, entry->d_name, 0);
  }
  ::closedir(entries);
}

bool TemporaryFile::create(int directory) {
  static std::atomic<unsigned long long> created{0};
  remove();
  slot_ = claim_slot();
  int error = EEXIST;
  // A name is taken only by a file that a process with the same id left
  // behind; the next number is free.
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    std::snprintf(name_, sizeof name_, ".velmic-%d-%llu.tmp", static_cast<int>(::getpid()), created++);
    // Known to the handler before it exists, so that no signal can leave it.
    publish(slot_, directory, name_);
    file_ = Fd(::openat(directory, name_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file_.get() >= 0) {
      directory_ = directory;
      return true;
    }
    error = errno;
    withdraw(slot_);
  }
  release_slot();
  errno = error;
  return false;
}

bool TemporaryFile::rename_to(const char* name) {
  if (::renameat(directory_, name_, directory_, name) != 0) return false;
  // The old name is free from here on; a signal that removes it now removes
  // nothing.
  release_slot();
  directory_ = -1;
  file_.reset();
  return true;
}

void TemporaryFile::remove() {
  if (directory_ < 0) return;
  file_.reset();
  ::unlinkat(directory_, name_, 0);
  release_slot();
  directory_ = -1;
}

void TemporaryFile::release_slot() {
  if (slot_ < 0) return;
  withdraw(slot_);
  slots[slot_].taken.store(false);
  slot_ = -1;
}

}  // namespace velmic
