#pragma once
// The gate every data area is resolved through. A data move closes it while it copies the data
// directory, so no store operation writes into files that are being copied (a write that lands
// after its file was copied would be lost when the move switches directories). An operation that
// arrives while the gate is closed waits, and then resolves its area afresh, in the directory
// then in use. Other modules hold and close it through store.h (AreaGateHold: data_area.h).
#include "storage/data_area.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tobrel::storage {

// Waits while the gate is closed, except on a thread that already holds it (a nested
// resolution must not wait for a move that waits for this very thread).
AreaGateHold enter_area_gate();

// The gate kept closed; reopened by reopen() or when this ends.
class ClosedAreaGate {
public:
    ClosedAreaGate() = default;
    ClosedAreaGate(ClosedAreaGate&& other) noexcept : closed_(other.closed_) { other.closed_ = false; }
    ClosedAreaGate& operator=(ClosedAreaGate&& other) noexcept;
    ClosedAreaGate(const ClosedAreaGate&) = delete;
    ClosedAreaGate& operator=(const ClosedAreaGate&) = delete;
    ~ClosedAreaGate() { reopen(); }
    void reopen();

private:
    friend std::optional<ClosedAreaGate> close_area_gate(const std::function<bool()>& give_up);
    bool closed_ = false;
};

// Closes the gate and waits until every hold is released. Gives up (reopening the gate) when
// `give_up` answers true; it is asked every few milliseconds while holders remain.
std::optional<ClosedAreaGate> close_area_gate(const std::function<bool()>& give_up);

} // namespace tobrel::storage
