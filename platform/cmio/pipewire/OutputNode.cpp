/*
 * Builds a camera's entry Video/Source stream, never activated, and keeps one FormatNode per raw
 * format in formats_. The entry node is connected inactive with three format choices, and the
 * ReaderRouter, made with this node as its delegate, decides which format node each reader gets.
 * Through the delegate calls the router creates format nodes on demand, maps node ids back to
 * formats and drops format nodes no longer used. send and runIdleCycle fan a frame or an idle
 * cycle out to the format nodes; all calls expect the loop lock.
 */
#include "platform/cmio/pipewire/OutputNode.h"

#include "platform/cmio/pipewire/SpaParams.h"
#include "platform/foundation/SystemLog.h"

#include <pipewire/pipewire.h>
#include <spa/pod/builder.h>

namespace lmt {

OutputNode::OutputNode(const PipeWireConnection& connection, const Description& description)
    : connection_(connection), description_(description) {}

std::unique_ptr<OutputNode> OutputNode::make(const PipeWireConnection& connection,
                                             const Description& description) {
    connection.assertLocked();
    std::unique_ptr<OutputNode> node(new OutputNode(connection, description));
    std::string name = description.streamID.uuidString();
    pw_properties* properties = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
        PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, name.c_str(), PW_KEY_NODE_DESCRIPTION,
        description.deviceName.c_str(), nullptr);
    // Set after the defaults, so an extra property with the same key replaces the default value.
    for (const auto& [key, value] : description.properties)
        pw_properties_set(properties, key.c_str(), value.c_str());
    node->entry_ = pw_stream_new(connection.core(), description.deviceName.c_str(), properties);
    if (!node->entry_) {
        SystemLog::write("Camera service: PipeWire refused the output stream " + name);
        return nullptr;
    }
    // The delegate base is private, so the router is handed that base explicitly; it then calls
    // back into formatNode and the others.
    ReaderRouter::Delegate& delegate = *node;
    node->router_ = std::make_unique<ReaderRouter>(
        connection, description.streamID, description.size, description.framesPerSecond, delegate);

    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    // BGRA and BGRx share one pod since they are the same bytes; the three pods fill one 1024-byte
    // buffer.
    const spa_pod* formats[] = {
        buildRawVideoFormat(builder, {RawFormat::bgra, RawFormat::bgrx}, description.size,
                            description.framesPerSecond),
        buildRawVideoFormat(builder, {RawFormat::i420}, description.size,
                            description.framesPerSecond),
        buildRawVideoFormat(builder, {RawFormat::yuy2}, description.size,
                            description.framesPerSecond),
    };
    // INACTIVE keeps the entry stream from running, so it never negotiates a format or carries a
    // frame.
    if (pw_stream_connect(node->entry_, PW_DIRECTION_OUTPUT, PW_ID_ANY, PW_STREAM_FLAG_INACTIVE,
                          formats, 3) < 0) {
        SystemLog::write("Camera service: PipeWire refused to connect the output stream " + name);
        return nullptr;
    }
    return node;
}

OutputNode::~OutputNode() {
    connection_.assertLocked();
    // The router's links go first, then the nodes they linked.
    router_.reset();
    formats_.clear();
    if (entry_)
        pw_stream_destroy(entry_);
}

bool OutputNode::carries(uint32_t nodeID) const {
    connection_.assertLocked();
    return formatOfNode(nodeID).has_value();
}

void OutputNode::send(const std::shared_ptr<PixelBuffer>& pixels, uint64_t hostTimeInNanoseconds) {
    connection_.assertLocked();
    bool sent = false, dropped = false;
    // A frame counts as sent once if any format node sent it, and as dropped once if any node
    // lacked a free buffer, so one frame can count as both.
    for (const auto& [format, node] : formats_) {
        FormatNode::Delivery delivery = node->send(pixels, hostTimeInNanoseconds);
        sent |= delivery == FormatNode::Delivery::sent;
        dropped |= delivery == FormatNode::Delivery::noFreeBuffer;
    }
    sent_ += sent;
    dropped_ += dropped;
}

void OutputNode::runIdleCycle(uint32_t driverNodeID) {
    connection_.assertLocked();
    // Only the format node whose global id matches the driver runs a cycle; an unpublished node
    // reports PW_ID_ANY.
    for (const auto& [format, node] : formats_)
        if (node->nodeID() == driverNodeID)
            node->runIdleCycle();
}

uint32_t OutputNode::entryNodeID() const {
    return pw_stream_get_node_id(entry_);
}

FormatNode* OutputNode::formatNode(RawFormat format) {
    // Indexing makes an empty slot first; a failed make erases it so formats_ holds only live
    // nodes.
    auto& slot = formats_[format];
    if (!slot)
        slot =
            FormatNode::make(connection_, {description_.streamID, format, description_.deviceName,
                                           description_.size, description_.framesPerSecond,
                                           [this] { router_->formatNodePublished(); }});
    if (!slot) {
        formats_.erase(format);
        return nullptr;
    }
    return slot.get();
}

std::optional<RawFormat> OutputNode::formatOfNode(uint32_t nodeID) const {
    for (const auto& [format, node] : formats_)
        if (nodeID != PW_ID_ANY && node->nodeID() == nodeID)
            return format;
    return std::nullopt;
}

void OutputNode::formatNodeUnused(RawFormat format) {
    // Erasing destroys the FormatNode, which disconnects its stream.
    formats_.erase(format);
}

} // namespace lmt
