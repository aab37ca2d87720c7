// A process-wide object made at its first use and never destroyed, for state that code running
// during exit still reaches (a late log line, another static's destructor, a thread the exit does
// not stop): `static NeverDestroyed<LogState> state; return *state;`.
#pragma once

#include <new>
#include <utility>

namespace orvel::runtime {

template <typename T>
class NeverDestroyed {
public:
    template <typename... Args>
    explicit NeverDestroyed(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
    const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }
    T& operator*() { return *get(); }
    const T& operator*() const { return *get(); }
    T* operator->() { return get(); }
    const T* operator->() const { return get(); }

private:
    // Plain bytes: their trivial destructor leaves the object alone, and the compiler registers no
    // exit handler for a static of this type.
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace orvel::runtime
