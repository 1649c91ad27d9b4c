#pragma once

#include <memory>

namespace qx {

// A cancellable operation (a transfer, a request). Terminate may come from
// any thread.
class ITerminatable {
public:
    virtual ~ITerminatable() = default;
    virtual bool GetIsTerminated() const = 0;
    virtual void Terminate() = 0;
    bool IsTerminated() const { return GetIsTerminated(); }
};

using ITerminatablePtr = std::shared_ptr<ITerminatable>;

} // namespace qx
