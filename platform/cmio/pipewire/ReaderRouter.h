// Links each reader of an output stream to the node that carries the stream
// in a format the reader takes.
//
// WirePlumber links a reader to the output's entry node (see OutputNode),
// which is inactive: PipeWire never prepares that link, so it neither
// negotiates nor fails, and WirePlumber counts it as made. When such a link
// appears, the router reads the formats the reader's port accepts (its
// EnumFormat parameters) and picks the first of the output's formats (BGRA,
// BGRx, I420, YUY2) that one of them admits. Then it hands the reader over:
// it removes WirePlumber's link and links the FormatNode of that format (made
// on demand) to the same port of the reader. Readers of one format share one
// node, so each frame is converted once per format in use; a format node
// nothing is linked to any more is let go.
//
// The handover waits handoverDelay once the reader's formats are known:
// WirePlumber takes a link up only once its own main loop has seen it made,
// and gives up on a reader whose link goes before (destroying a reader that
// asked not to be reconnected). The reader has no format until the handover,
// so it neither pauses nor stops meanwhile; it just starts that much later.
// The two links never meet on the reader's port: PipeWire's client code
// (0.3.65) keeps the buffers of the first link that brought any, and a port
// that loses a link while another one is there is left with buffers whose
// memory is gone. The link WirePlumber made goes while the reader's port still
// has no format, which leaves nothing behind. (A reader that WirePlumber links
// to the entry node again while a format node serves it, as after WirePlumber
// restarts, keeps that link; it carries nothing.)
//
// The router's links belong to its PipeWire client and go with it. A reader
// that takes none of the formats is logged and left where WirePlumber put it.
//
// Made by OutputNode, used and destroyed with the thread-loop lock held; its
// registry, proxy and timer events run on the loop thread, which holds that
// lock, and so do its calls to the delegate.
#pragma once

#include "platform/cmio/pipewire/PipeWireConnection.h"
#include "platform/cmio/pipewire/RawFrameLayout.h"
#include "platform/foundation/Uuid.h"

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <pipewire/core.h>
#include <vector>

namespace lmt {

class FormatNode;

class ReaderRouter {
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // The entry node's global id; PW_ID_ANY until PipeWire has published it.
        virtual uint32_t entryNodeID() const = 0;
        // The node carrying the format, made when there is none; null when
        // PipeWire refuses it.
        virtual FormatNode* formatNode(RawFormat format) = 0;
        // The format of the format node with that global id, if it is one.
        virtual std::optional<RawFormat> formatOfNode(uint32_t nodeID) const = 0;
        // Nothing is linked to the format's node, nor on its way to it.
        virtual void formatNodeUnused(RawFormat format) = 0;
    };

    static constexpr std::chrono::milliseconds handoverDelay{100};

    // Readers are matched against the output's size and frame rate.
    ReaderRouter(const PipeWireConnection& connection, const Uuid& streamID, VideoDimensions size,
                 int32_t framesPerSecond, Delegate& delegate);
    ~ReaderRouter();
    ReaderRouter(const ReaderRouter&) = delete;
    ReaderRouter& operator=(const ReaderRouter&) = delete;

    // A format node has been published: readers waiting for it are linked.
    void formatNodePublished();

    // Internal records.
    struct Query;
    struct MadeLink;

private:
    struct LinkEnds {
        uint32_t inputNodeID;
        uint32_t inputPortID;
    };
    // A reader whose format node is on its way.
    struct Waiting {
        RawFormat format;
        LinkEnds reader;
    };
    // A link from a format node.
    struct FormatLink {
        RawFormat format;
        LinkEnds reader;
    };

    static const pw_registry_events& registryEvents();
    static void onGlobal(void* data, uint32_t id, uint32_t permissions, const char* type,
                         uint32_t version, const spa_dict* props);
    static void onGlobalRemove(void* data, uint32_t id);
    void entryLinked(uint32_t linkID, LinkEnds reader);
    void answered(Query& query);
    void handOver(Query& query);
    std::optional<RawFormat> chooseFormat(const std::vector<std::vector<uint8_t>>& accepted) const;
    void route(RawFormat format, LinkEnds reader);
    void linkWaiting();
    bool link(RawFormat format, LinkEnds reader);
    void linkGone(MadeLink& made);
    void releaseIfUnused(RawFormat format);
    bool isLinkedFromFormatNode(LinkEnds reader) const;

    const PipeWireConnection& connection_;
    const Uuid streamID_;
    const VideoDimensions size_;
    const int32_t framesPerSecond_;
    Delegate& delegate_;
    pw_registry* registry_ = nullptr;
    spa_hook registryListener_{};
    // Every output port in the graph, by its id: its node's id.
    std::map<uint32_t, uint32_t> outputPorts_;
    // Readers on their way to a format node, by the id of their link to the
    // entry node.
    std::map<uint32_t, std::unique_ptr<Query>> queries_;
    std::vector<Waiting> waiting_;
    std::list<MadeLink> madeLinks_;
    // Links from format nodes, by link id.
    std::map<uint32_t, FormatLink> formatLinks_;
};

} // namespace lmt
