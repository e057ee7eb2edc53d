// An in-memory credential store for tests: entries in a map, and failures
// that a test can arm per operation and account.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "src/credential_store.h"

namespace kavro_desktop_lib::platform {

class MemoryCredentialStore : public CredentialStore {
 public:
  enum class Op { Open, Password, SecretBytes, Set, Remove };

  // The raw bytes kept for (service, account); a text set through the
  // password operation is kept as its UTF-8 bytes.
  std::optional<std::string> raw(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({service, account});
    return it == entries_.end() ? std::nullopt : std::optional<std::string>(it->second.bytes);
  }
  // Stores bytes as they are; `as_text` false makes the text read fail, as
  // it does for a secret that is not text.
  void put_raw(const std::string& service, const std::string& account, std::string bytes, bool as_text) {
    std::lock_guard lock(mutex_);
    entries_[{service, account}] = {std::move(bytes), as_text};
  }
  // Every later `op` on `account` fails with `text`.
  void fail(Op op, const std::string& account, std::string text) {
    std::lock_guard lock(mutex_);
    failures_[{op, account}] = std::move(text);
  }
  // Later removals of `account` report success but keep the entry, as a
  // store that deleted one copy of several would.
  void keep_on_remove(const std::string& account) {
    std::lock_guard lock(mutex_);
    kept_.insert(account);
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

  std::unique_ptr<CredentialEntry> entry(const std::string& service, const std::string& account,
                                         std::string* failure) override {
    if (auto f = failure_of(Op::Open, account)) {
      *failure = *f;
      return nullptr;
    }
    return std::make_unique<Entry>(*this, service, account);
  }

 private:
  struct Stored {
    std::string bytes;
    bool text = true;
  };
  using Key = std::pair<std::string, std::string>;

  std::optional<std::string> failure_of(Op op, const std::string& account) {
    std::lock_guard lock(mutex_);
    auto it = failures_.find({op, account});
    return it == failures_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

  class Entry : public CredentialEntry {
   public:
    Entry(MemoryCredentialStore& s, std::string service, std::string account)
        : s_(s), key_(std::move(service), std::move(account)) {}
    CredentialOutcome password() override { return read(Op::Password, true); }
    CredentialOutcome secret_bytes() override { return read(Op::SecretBytes, false); }
    CredentialOutcome set_password(const std::string& text) override {
      if (auto f = s_.failure_of(Op::Set, key_.second)) return CredentialOutcome::failed(*f);
      std::lock_guard lock(s_.mutex_);
      s_.entries_[key_] = {text, true};
      return CredentialOutcome::done();
    }
    CredentialOutcome remove() override {
      if (auto f = s_.failure_of(Op::Remove, key_.second)) return CredentialOutcome::failed(*f);
      std::lock_guard lock(s_.mutex_);
      if (s_.kept_.count(key_.second)) return CredentialOutcome::done();
      return s_.entries_.erase(key_) ? CredentialOutcome::done() : CredentialOutcome::missing();
    }

   private:
    CredentialOutcome read(Op op, bool need_text) {
      if (auto f = s_.failure_of(op, key_.second)) return CredentialOutcome::failed(*f);
      std::lock_guard lock(s_.mutex_);
      auto it = s_.entries_.find(key_);
      if (it == s_.entries_.end()) return CredentialOutcome::missing();
      if (need_text && !it->second.text) return CredentialOutcome::failed("the secret is not text");
      return CredentialOutcome::done(it->second.bytes);
    }
    MemoryCredentialStore& s_;
    Key key_;
  };

  std::mutex mutex_;
  std::map<Key, Stored> entries_;
  std::map<std::pair<Op, std::string>, std::string> failures_;
  std::set<std::string> kept_;
};

}  // namespace kavro_desktop_lib::platform
