#include "Sandbox.h"
#include "installer/Flushes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{
const char* pathOf (const juce::File& f)
{
    return f.getFullPathName().toRawUTF8();
}

// A FIFO put where a flushed path was never blocks the run: it fails the batch, naming it.
TEST (Flushes, AFlushBatchFailsAtAFifoWithoutWaiting)
{
    Sandbox s;
    const auto fifo = s.home.getChildFile ("fifo");
    ASSERT_EQ (mkfifo (pathOf (fifo), 0600), 0);

    platformFiles::FlushBatch batch;
    batch.add (pathOf (s.home));
    batch.add (pathOf (fifo));
    EXPECT_FALSE (batch.flushAll());
    EXPECT_EQ (batch.failedPath(), fifo.getFullPathName().toStdString());
}
} // namespace
