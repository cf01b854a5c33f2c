// A permit with one holder that is only ever tried, never waited for: a busy permit answers at once.
// The holder gives it back when its permit is destroyed, on every path; moving the permit moves the
// hold.
#pragma once

#include <atomic>
#include <optional>
#include <utility>

namespace vtx {

class TriedPermit {
  public:
    // The permit of `slot` (true while held), or nothing while another holds it. `slot` must outlive
    // every permit taken from it.
    [[nodiscard]] static std::optional<TriedPermit> try_take(std::atomic<bool>& slot) {
        bool expected = false;
        if (!slot.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
            return std::nullopt;
        return TriedPermit(slot);
    }

    TriedPermit(TriedPermit&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
    TriedPermit& operator=(TriedPermit&&) = delete;
    TriedPermit(const TriedPermit&) = delete;
    ~TriedPermit() {
        if (slot_ != nullptr)
            slot_->store(false, std::memory_order_release);
    }

  private:
    explicit TriedPermit(std::atomic<bool>& slot) : slot_(&slot) {}
    std::atomic<bool>* slot_;
};

}  // namespace vtx
