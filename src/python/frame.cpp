/*
 * Keeps the receiver's borrow count in StoreState and raises Python exceptions for a row.
 * Exclusive borrows swap 0 for -1, shared borrows add one unless the count is negative, and the
 * destructor undoes only a borrow actually taken. Call::raise picks ValueError or RuntimeError
 * from the row's Fails value and hands the error to raise_store_error.
 */
#include "python/frame.h"

#include <string>

namespace veltor::py {

Borrow::Borrow(StoreState& state, Access access) : state_(state), access_(access) {
    auto& b = state_.borrow;
    if (access_ == Access::Exclusive) {
        std::int64_t expected = 0;
        // Succeeds only from 0, so any shared count or another exclusive borrow is refused at
        // once.
        held_ = b.compare_exchange_strong(expected, -1, std::memory_order_acquire);
        if (!held_) PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
        return;
    }
    std::int64_t cur = b.load(std::memory_order_relaxed);
    while (true) {
        if (cur < 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
            return;
        }
        // On failure cur is reloaded, so the loop rechecks for an exclusive borrow taken
        // meanwhile.
        if (b.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire)) {
            held_ = true;
            return;
        }
    }
}

Borrow::~Borrow() {
    if (!held_) return;
    if (access_ == Access::Exclusive)
        state_.borrow.store(0, std::memory_order_release);
    else
        state_.borrow.fetch_sub(1, std::memory_order_release);
}

PyObject* Call::raise(const VeltorError& error, std::string_view prefix) const {
    PyObject* exc = row_.fails == Fails::ValueError ? PyExc_ValueError : PyExc_RuntimeError;
    return raise_store_error(exc, error, prefix);
}

PyObject* raise_internal_fault(const char* message) {
    Ref text(py_str(message));
    if (text) PyErr_SetObject(internal_fault_type(), text.get());
    return nullptr;
}

}  // namespace veltor::py
