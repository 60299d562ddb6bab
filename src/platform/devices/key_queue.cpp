// key_queue.cpp - the BIOS keyboard buffer.
#include "platform/devices/devices.h"

namespace pc {

void KeyQueue::push(Key k) {
    unsigned next = (tail_ + 1) % kSize;
    // One slot stays unused, so 63 keys fill the buffer and equal indices mean empty.
    if (next == head_) return;
    keys_[tail_] = k;
    tail_ = next;
    if ((k & 0xFF) == 0) {
        ++extended_;
        held_ = true;
    }
}

Key KeyQueue::pop() {
    if (empty()) return 0;
    Key k = keys_[head_];
    head_ = (head_ + 1) % kSize;
    // The hold outlasts the last extended key, until release() or clear().
    if ((k & 0xFF) == 0) --extended_;
    return k;
}

}  // namespace pc
