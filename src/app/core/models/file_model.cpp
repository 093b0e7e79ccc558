#include "core/models/file_model.h"

namespace olv {

// Placeholders until the SFTP layer is in place.
QString SftpFileModel::extension() const { return {}; }
QString SftpFileModel::formattedSize() const { return {}; }

} // namespace olv
