// Ownership of the C libraries' handles: one stateless deleter, one std::unique_ptr alias per
// handle, each freed by the library's own function.
#pragma once

template <auto Free>
struct Deleter {
    void operator()(auto* handle) const noexcept { Free(handle); }
};
