// The camera's output stream as PipeWire readers find it: one Video/Source
// node, the entry node, which applications list and WirePlumber links readers
// to, and behind it one FormatNode for each raw format in use, which carries
// the frames. ReaderRouter links each reader to the format node of the first
// format it takes.
//
// The entry node offers BGRA at the expected size and frame rate first (also
// as BGRx, the same bytes), then I420 and YUY2. It is an inactive pw_stream:
// PipeWire never negotiates its links, so no reader fixes a format for the
// next one, and it never carries a frame.
//
// A frame is converted once per format in use (see FormatNode for the one copy
// per output buffer).
//
// Made, used and destroyed with the thread-loop lock held (checked in debug
// builds); its PipeWire events run on the loop thread, which holds that lock.
#pragma once

#include "platform/cmio/pipewire/FormatNode.h"
#include "platform/cmio/pipewire/PipeWireConnection.h"
#include "platform/cmio/pipewire/ReaderRouter.h"
#include "platform/foundation/Uuid.h"

#include <cstdint>
#include <map>
#include <memory>
#include <pipewire/stream.h>
#include <string>

namespace lmt {

class PixelBuffer;

class OutputNode final : private ReaderRouter::Delegate {
public:
    struct Description {
        Uuid streamID;
        // node.description: the device's name.
        std::string deviceName;
        VideoDimensions size;
        int32_t framesPerSecond = 30;
        // Further node properties (the device's manufacturer, model, transport).
        std::map<std::string, std::string> properties;
    };

    // None (after logging why) when PipeWire refuses the entry node.
    static std::unique_ptr<OutputNode> make(const PipeWireConnection& connection,
                                            const Description& description);
    ~OutputNode() override;
    OutputNode(const OutputNode&) = delete;
    OutputNode& operator=(const OutputNode&) = delete;

    const Uuid& streamID() const { return description_.streamID; }
    // Whether the node with that global id carries this output's frames to
    // readers (it is one of its format nodes).
    bool carries(uint32_t nodeID) const;

    // Puts one frame out on every format node, stamped with the host time.
    // Dropped by a node with no reader or no free buffer, never waited for.
    void send(const std::shared_ptr<PixelBuffer>& pixels, uint64_t hostTimeInNanoseconds);

    // Runs one cycle of the graph the format node with that id drives, without
    // a new frame, if it is one of ours: a writer that does not drive its own
    // graph and was placed under it gets its turn to deliver.
    void runIdleCycle(uint32_t driverNodeID);

    // Frames put out (each counted once, whatever the number of formats), and
    // frames a format node in use had no free buffer for.
    uint64_t sentCount() const {
        connection_.assertLocked();
        return sent_;
    }
    uint64_t droppedCount() const {
        connection_.assertLocked();
        return dropped_;
    }

private:
    OutputNode(const PipeWireConnection& connection, const Description& description);

    // ReaderRouter::Delegate
    uint32_t entryNodeID() const override;
    FormatNode* formatNode(RawFormat format) override;
    std::optional<RawFormat> formatOfNode(uint32_t nodeID) const override;
    void formatNodeUnused(RawFormat format) override;

    const PipeWireConnection& connection_;
    const Description description_;
    pw_stream* entry_ = nullptr;
    std::map<RawFormat, std::unique_ptr<FormatNode>> formats_;
    std::unique_ptr<ReaderRouter> router_;
    uint64_t sent_ = 0;
    uint64_t dropped_ = 0;
};

} // namespace lmt
