#pragma once
// Memory for secrets: every buffer is overwritten with zeros before it goes back
// to the heap, including the old buffer when a container grows.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Overwrites `size` bytes at `data` with zeros; the compiler cannot drop it.
void secure_wipe(void* data, std::size_t size) noexcept;

template <class T>
class SecureAllocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;

  SecureAllocator() noexcept = default;
  template <class U>
  SecureAllocator(const SecureAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }

  template <class U>
  bool operator==(const SecureAllocator<U>&) const noexcept {
    return true;
  }
};

// Bytes of a secret (keys, passwords, decrypted text).
using SecureBytes = std::vector<std::uint8_t, SecureAllocator<std::uint8_t>>;

// Text of a secret. Heap buffers are wiped by the allocator; the destructor also
// wipes the inline small-string buffer, which never reaches the allocator.
class SecureString : public std::basic_string<char, std::char_traits<char>, SecureAllocator<char>> {
 public:
  using Base = std::basic_string<char, std::char_traits<char>, SecureAllocator<char>>;
  using Base::Base;
  SecureString() noexcept = default;
  SecureString(const SecureString&) = default;
  SecureString(SecureString&& other) noexcept : Base(std::move(static_cast<Base&>(other))) { other.wipe(); }
  explicit SecureString(std::string_view text) : Base(text.data(), text.size()) {}
  SecureString(const Base& b) : Base(b) {}  // NOLINT(google-explicit-constructor)
  SecureString& operator=(const SecureString&) = default;
  SecureString& operator=(SecureString&& other) noexcept {
    if (this != &other) {
      wipe();
      Base::operator=(std::move(static_cast<Base&>(other)));
      other.wipe();
    }
    return *this;
  }
  ~SecureString() { wipe(); }

  // The explicit way to copy a secret text.
  SecureString clone() const { return SecureString(std::string_view(Base::data(), Base::size())); }

  // Zeroes the contents and leaves the string empty; a heap buffer is released
  // (the allocator zeroes it on the way out, so it is written over once).
  void wipe() noexcept {
    if (on_heap()) {
      Base released;
      Base::swap(released);
    }
    secure_wipe(Base::data(), Base::capacity() + 1);
    Base::clear();
  }

  std::string_view view() const noexcept { return {Base::data(), Base::size()}; }

 private:
  // False while the text sits in the buffer inside the string object itself.
  bool on_heap() const noexcept {
    const std::less<const void*> before;
    const void* text = Base::data();
    const void* object_end = reinterpret_cast<const unsigned char*>(this) + sizeof(*this);
    return before(text, this) || !before(text, object_end);
  }
};

inline std::span<const std::uint8_t> as_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view as_text(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace tolvane
