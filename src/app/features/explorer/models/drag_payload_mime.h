#pragma once

#include "features/explorer/bloc/explorer_event.h"

#include <optional>

class QMimeData;

namespace olv {

// The program's own format for dragged rows: the payload map of the pane a
// drag starts in, readable only by this program's panes.
inline constexpr char kDragPayloadMimeType[] = "application/x-olvaran-drag-payload";

// Mime data carrying the payload; local paths also travel as file URLs so
// that other programs can take them.
QMimeData *encodeDragPayload(const DragPayload &payload);
// The payload in the program's own format, or nothing.
std::optional<DragPayload> decodeDragPayload(const QMimeData *mime);
// Local files dropped from another program (text/uri-list) as the payload a
// drag from the local pane would carry; nothing when there are no local files.
std::optional<DragPayload> payloadFromFileUrls(const QMimeData *mime);

} // namespace olv
