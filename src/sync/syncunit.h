#pragma once

namespace qx {

class ISyncProcessorHost;
class TNoteStore;
class TSyncApis;
class TSyncDoubts;
class TSyncProcessor;
class TSyncRowGuards;
class TSyncTaskContext;

// What the category, note and attachment units of one processor share: the
// processor that runs their nested tasks, the agent behind it, the creations
// in doubt, the service and the processor's own nested store with the
// guards of its saves.
struct TSyncUnitParts {
    TSyncProcessor& Processor;
    ISyncProcessorHost& Host;
    TSyncDoubts& Doubts;
    const TSyncTaskContext& Task;
    TSyncApis& Api;
    TNoteStore& Store;
    TSyncRowGuards& Rows;
};

} // namespace qx
