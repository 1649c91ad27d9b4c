#include "model/baselogic.h"

#include <mutex>

namespace qx {

namespace {

std::mutex gSearchEngineLock;
std::shared_ptr<TBaseSearchEngine> gSearchEngine;

} // namespace

// Note bodies are written on sync threads too, so the engine is read under a
// lock.
std::shared_ptr<TBaseSearchEngine> GetBaseSearchEngine()
{
    std::lock_guard<std::mutex> lock(gSearchEngineLock);
    return gSearchEngine;
}

void SetBaseSearchEngine(std::shared_ptr<TBaseSearchEngine> engine)
{
    std::lock_guard<std::mutex> lock(gSearchEngineLock);
    gSearchEngine = std::move(engine);
}

} // namespace qx
