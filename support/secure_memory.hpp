#pragma once
// Memory for secrets: every buffer is overwritten with zeros before it goes back
// to the heap, including the old buffer when a container grows.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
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

// Bytes of a secret (keys, passwords, decrypted text). The allocator wipes
// every buffer it releases, the old one too when the vector grows.
//
// Like SecureString it copies only through clone(): the vector it is built on
// is a private base, and only members that work in place or hand out views
// are offered. It reads as a contiguous range, so it converts to a span.
class SecureBytes : private std::vector<std::uint8_t, SecureAllocator<std::uint8_t>> {
 public:
  using Base = std::vector<std::uint8_t, SecureAllocator<std::uint8_t>>;
  using Base::const_iterator;
  using Base::const_pointer;
  using Base::const_reference;
  using Base::const_reverse_iterator;
  using Base::difference_type;
  using Base::iterator;
  using Base::pointer;
  using Base::reference;
  using Base::reverse_iterator;
  using Base::size_type;
  using Base::value_type;

  SecureBytes() noexcept = default;
  explicit SecureBytes(size_type count) : Base(count) {}
  SecureBytes(size_type count, std::uint8_t value) : Base(count, value) {}
  template <std::input_iterator InputIt>
  SecureBytes(InputIt first, InputIt last) : Base(first, last) {}
  SecureBytes(std::initializer_list<std::uint8_t> bytes) : Base(bytes) {}
  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;
  SecureBytes(SecureBytes&&) noexcept = default;
  SecureBytes& operator=(SecureBytes&&) noexcept = default;
  ~SecureBytes() = default;

  // The explicit way to copy secret bytes.
  SecureBytes clone() const { return SecureBytes(Base::begin(), Base::end()); }

  // In place: growing, shrinking, reading and writing bytes.
  using Base::assign;
  using Base::at;
  using Base::back;
  using Base::begin;
  using Base::capacity;
  using Base::cbegin;
  using Base::cend;
  using Base::clear;
  using Base::crbegin;
  using Base::crend;
  using Base::data;
  using Base::emplace_back;
  using Base::empty;
  using Base::end;
  using Base::erase;
  using Base::front;
  using Base::insert;
  using Base::max_size;
  using Base::operator[];
  using Base::pop_back;
  using Base::push_back;
  using Base::rbegin;
  using Base::rend;
  using Base::reserve;
  using Base::resize;
  using Base::size;

  void swap(SecureBytes& other) noexcept { Base::swap(other); }
  friend void swap(SecureBytes& a, SecureBytes& b) noexcept { a.swap(b); }

  friend bool operator==(const SecureBytes& a, const SecureBytes& b) noexcept {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
  friend auto operator<=>(const SecureBytes& a, const SecureBytes& b) noexcept {
    return static_cast<const Base&>(a) <=> static_cast<const Base&>(b);
  }
};

// Text of a secret. Heap buffers are wiped by the allocator; the destructor also
// wipes the inline small-string buffer, which never reaches the allocator.
//
// It copies only through clone(), and no operation on it yields another
// string type: the string it is built on is a private base, and only the
// members that work in place or hand out views are offered (no substr, no
// operator+, no conversion to the base string).
class SecureString : private std::basic_string<char, std::char_traits<char>, SecureAllocator<char>> {
 public:
  using Base = std::basic_string<char, std::char_traits<char>, SecureAllocator<char>>;
  using Base::const_iterator;
  using Base::const_pointer;
  using Base::const_reference;
  using Base::iterator;
  using Base::npos;
  using Base::pointer;
  using Base::reference;
  using Base::size_type;
  using Base::value_type;

  SecureString() noexcept = default;
  SecureString(const char* text, size_type count) : Base(text, count) {}
  SecureString(size_type count, char c) : Base(count, c) {}
  template <class InputIt>
  SecureString(InputIt first, InputIt last) : Base(first, last) {}
  explicit SecureString(std::string_view text) : Base(text.data(), text.size()) {}
  SecureString(const SecureString&) = delete;
  SecureString& operator=(const SecureString&) = delete;
  SecureString(SecureString&& other) noexcept : Base(std::move(static_cast<Base&>(other))) { other.wipe(); }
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

  // In place: growing, shrinking, reading and writing characters.
  using Base::append;
  using Base::assign;
  using Base::at;
  using Base::back;
  using Base::begin;
  using Base::c_str;
  using Base::capacity;
  using Base::cbegin;
  using Base::cend;
  using Base::clear;
  using Base::data;
  using Base::empty;
  using Base::end;
  using Base::erase;
  using Base::find;
  using Base::front;
  using Base::insert;
  using Base::length;
  using Base::max_size;
  using Base::operator[];
  using Base::ends_with;
  using Base::pop_back;
  using Base::push_back;
  using Base::rbegin;
  using Base::rend;
  using Base::replace;
  using Base::reserve;
  using Base::resize;
  using Base::rfind;
  using Base::size;
  using Base::starts_with;
  using Base::swap;

  SecureString& operator+=(std::string_view text) {
    Base::append(text.data(), text.size());
    return *this;
  }
  SecureString& operator+=(const SecureString& text) { return *this += text.view(); }
  SecureString& operator+=(char c) {
    Base::push_back(c);
    return *this;
  }

  friend bool operator==(const SecureString& a, const SecureString& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const SecureString& a, std::string_view b) noexcept { return a.view() == b; }
  friend auto operator<=>(const SecureString& a, const SecureString& b) noexcept { return a.view() <=> b.view(); }
  friend auto operator<=>(const SecureString& a, std::string_view b) noexcept { return a.view() <=> b; }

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
