#pragma once

namespace olv {

namespace platform {
class Registry;
}
class SftpService;
class StorageService;
class TransferBloc;
class ExplorerBloc;

// What the screens are handed by the root, by constructor: the shared SFTP
// service, the two controllers, the stored data and the platform services.
// The root owns all of them and outlives every screen.
struct AppScope {
    platform::Registry *registry = nullptr;
    SftpService *sftp = nullptr;
    TransferBloc *transfers = nullptr;
    ExplorerBloc *explorer = nullptr;
    StorageService *storage = nullptr;
};

} // namespace olv
