/*
 * Holds the process-wide search engine in a locked slot, so any thread can read or replace it and
 * each reader gets its own reference.
 */
#include "model/baselogic.h"

#include "platform/lockedvalue.h"

namespace qx {

namespace {

// Read from any thread.
TLockedValue<std::shared_ptr<TBaseSearchEngine>> gSearchEngine;

} // namespace

std::shared_ptr<TBaseSearchEngine> GetBaseSearchEngine()
{
    return gSearchEngine.Get();
}

void SetBaseSearchEngine(std::shared_ptr<TBaseSearchEngine> engine)
{
    gSearchEngine.Set(std::move(engine));
}

} // namespace qx
