/*
 * Keeps pressed keys first in, first out: Push adds at the back, Pop and Peek serve the front and
 * give nullopt when empty, and TakeFirstChar can remove a key from the middle.
 */
#include "pc98/keybuffer.h"

namespace kald::pc98 {

bool KeyBuffer::Push(KeyPress key) {
    if (keys_.size() >= kCapacity) return false;
    keys_.push_back(key);
    return true;
}

std::optional<KeyPress> KeyBuffer::Pop() {
    if (keys_.empty()) return std::nullopt;
    KeyPress key = keys_.front();
    keys_.pop_front();
    return key;
}

std::optional<KeyPress> KeyBuffer::Peek() const {
    if (keys_.empty()) return std::nullopt;
    return keys_.front();
}

bool KeyBuffer::TakeFirstChar(std::uint8_t ch) {
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
        if (it->Char() == ch) {
            // The erase invalidates the iterator, so the search has to end here.
            keys_.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace kald::pc98
