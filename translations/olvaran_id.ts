<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="id">
<context>
    <name>AgentRelay</name>
    <message>
        <source>Could not make a socket pair for the SSH agent: %1</source>
        <translation>Tidak dapat membuat pasangan soket untuk agen SSH: %1</translation>
    </message>
    <message>
        <source>no agent socket is set (SSH_AUTH_SOCK)</source>
        <translation>tidak ada soket agen yang diatur (SSH_AUTH_SOCK)</translation>
    </message>
    <message>
        <source>the agent closed the connection</source>
        <translation>agen menutup koneksi</translation>
    </message>
    <message>
        <source>the agent&apos;s answer is not the agent protocol</source>
        <translation>jawaban agen tidak sesuai protokol agen</translation>
    </message>
    <message>
        <source>Could not use the SSH agent at %1: %2</source>
        <translation>Tidak dapat memakai agen SSH di %1: %2</translation>
    </message>
</context>
<context>
    <name>ArchiveOps</name>
    <message>
        <source>Unsupported archive format: </source>
        <translation>Format arsip tidak didukung: </translation>
    </message>
    <message>
        <source>Stopped because the program is quitting</source>
        <translation>Dihentikan karena program sedang ditutup</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>kesalahan tidak dikenal</translation>
    </message>
    <message>
        <source>Cannot add </source>
        <translation>Tidak dapat menambahkan </translation>
    </message>
    <message>
        <source>Cannot open &apos;%1&apos;: %2</source>
        <translation>Tidak dapat membuka &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>Cannot read &apos;%1&apos;: %2</source>
        <translation>Tidak dapat membaca &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>Cannot create &apos;%1&apos;: %2</source>
        <translation>Tidak dapat membuat &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>Cannot write &apos;%1&apos;</source>
        <translation>Tidak dapat menulis &apos;%1&apos;</translation>
    </message>
    <message>
        <source>Cannot open &apos;%1&apos;: No such file or directory</source>
        <translation>Tidak dapat membuka &apos;%1&apos;: File atau folder tidak ada</translation>
    </message>
    <message>
        <source>Cannot write &apos;%1&apos;: %2</source>
        <translation>Tidak dapat menulis &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>create folder</source>
        <translation>membuat folder</translation>
    </message>
    <message>
        <source>open</source>
        <translation>membuka</translation>
    </message>
    <message>
        <source>Cannot read &apos;%1&apos;</source>
        <translation>Tidak dapat membaca &apos;%1&apos;</translation>
    </message>
</context>
<context>
    <name>BookmarkSection</name>
    <message>
        <source>Bookmarks</source>
        <translation>Markah</translation>
    </message>
    <message>
        <source>BOOKMARKS</source>
        <translation>MARKAH</translation>
    </message>
</context>
<context>
    <name>BookmarksPopup</name>
    <message>
        <source>Bookmarks</source>
        <translation>Markah</translation>
    </message>
    <message>
        <source>No bookmarks yet</source>
        <translation>Belum ada markah</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Tutup</translation>
    </message>
</context>
<context>
    <name>ChannelBridge</name>
    <message>
        <source>Could not make a socket pair for the jump host&apos;s channel: %1</source>
        <translation>Tidak dapat membuat pasangan soket untuk kanal host perantara: %1</translation>
    </message>
</context>
<context>
    <name>ColumnHeader</name>
    <message>
        <source>Name</source>
        <translation>Nama</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Ukuran</translation>
    </message>
    <message>
        <source>Modified</source>
        <translation>Diubah</translation>
    </message>
    <message>
        <source>Perms</source>
        <translation>Izin</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>Try &apos;%1 --help&apos;.</source>
        <translation>Coba &apos;%1 --help&apos;.</translation>
    </message>
    <message>
        <source>Unknown option: %1</source>
        <translation>Opsi tidak dikenal: %1</translation>
    </message>
    <message>
        <source>One link at a time, not %1: %2</source>
        <translation>Satu tautan setiap kali, bukan %1: %2</translation>
    </message>
    <message>
        <source>Usage: %1 [options] [sftp://[user@]host[:port][/path]]

SFTP Olvaran, a file manager for SSH servers.

With an sftp:// link it opens that folder: on the saved connection
with the same host, port and user it connects at once; otherwise the
connection dialog opens with the link&apos;s server filled in.

Options:
  -h, --help     Show this help and exit.
  -v, --version  Show the version and exit.
</source>
        <translation>Penggunaan: %1 [opsi] [sftp://[pengguna@]host[:port][/jalur]]

SFTP Olvaran, pengelola file untuk server SSH.

Dengan tautan sftp:// program membuka folder itu: pada koneksi tersimpan
dengan host, port, dan pengguna yang sama program langsung terhubung;
jika tidak, dialog koneksi terbuka dengan server dari tautan sudah terisi.

Opsi:
  -h, --help     Tampilkan bantuan ini lalu keluar.
  -v, --version  Tampilkan versi lalu keluar.
</translation>
    </message>
    <message>
        <source>SFTP Olvaran %1 (build %2)
</source>
        <translation>SFTP Olvaran %1 (build %2)
</translation>
    </message>
</context>
<context>
    <name>CompareWithMenu</name>
    <message>
        <source>Choose a local folder…</source>
        <translation>Pilih folder lokal…</translation>
    </message>
    <message>
        <source>Choose a folder on %1…</source>
        <translation>Pilih folder di %1…</translation>
    </message>
</context>
<context>
    <name>ExplorerBloc</name>
    <message>
        <source>Connection to %1 lost: %2</source>
        <translation>Koneksi ke %1 terputus: %2</translation>
    </message>
    <message>
        <source>Reconnection failed: </source>
        <translation>Gagal menyambung ulang: </translation>
    </message>
    <message>
        <source>Cannot list %1: %2</source>
        <translation>Tidak dapat menampilkan isi %1: %2</translation>
    </message>
    <message>
        <source>Connection failed: </source>
        <translation>Koneksi gagal: </translation>
    </message>
    <message>
        <source>Could not save the connection: </source>
        <translation>Gagal menyimpan koneksi: </translation>
    </message>
    <message>
        <source>Cannot move a folder into itself or its subdirectories.</source>
        <translation>Tidak dapat memindahkan folder ke dalam dirinya sendiri atau subfoldernya.</translation>
    </message>
    <message>
        <source>Failed to move: </source>
        <translation>Gagal memindahkan: </translation>
    </message>
    <message>
        <source>Failed to rename: </source>
        <translation>Gagal mengganti nama: </translation>
    </message>
    <message>
        <source>Failed to delete </source>
        <translation>Gagal menghapus </translation>
    </message>
    <message>
        <source>Failed to delete: </source>
        <translation>Gagal menghapus: </translation>
    </message>
    <message>
        <source>Failed to create directory: </source>
        <translation>Gagal membuat folder: </translation>
    </message>
    <message>
        <source>Compressing files...</source>
        <translation>Mengompres file...</translation>
    </message>
    <message>
        <source>Nothing to compress</source>
        <translation>Tidak ada yang dapat dikompres</translation>
    </message>
    <message>
        <source>Compression failed: </source>
        <translation>Gagal mengompres: </translation>
    </message>
    <message>
        <source>Extracting archive...</source>
        <translation>Mengekstrak arsip...</translation>
    </message>
    <message>
        <source>Extraction failed: </source>
        <translation>Gagal mengekstrak: </translation>
    </message>
    <message>
        <source>Failed to change permissions of %1: %2</source>
        <translation>Gagal mengubah izin %1: %2</translation>
    </message>
    <message>
        <source>Failed to change permissions: </source>
        <translation>Gagal mengubah izin: </translation>
    </message>
    <message>
        <source>Cannot disconnect: File transfers are still in progress for this server.</source>
        <translation>Tidak dapat memutus koneksi: Transfer file untuk server ini masih berjalan.</translation>
    </message>
    <message>
        <source>Cannot reconnect: File transfers are still in progress for this server.</source>
        <translation>Tidak dapat menyambung ulang: Transfer file untuk server ini masih berjalan.</translation>
    </message>
</context>
<context>
    <name>FileIo</name>
    <message>
        <source>Cannot list</source>
        <translation>Tidak dapat menampilkan isi</translation>
    </message>
    <message>
        <source>Cannot read the size of</source>
        <translation>Tidak dapat membaca ukuran</translation>
    </message>
    <message>
        <source>Cannot read</source>
        <translation>Tidak dapat membaca</translation>
    </message>
    <message>
        <source>Cannot read the link</source>
        <translation>Tidak dapat membaca tautan</translation>
    </message>
    <message>
        <source>Cannot follow the links of</source>
        <translation>Tidak dapat mengikuti tautan</translation>
    </message>
    <message>
        <source>Cannot replace</source>
        <translation>Tidak dapat mengganti</translation>
    </message>
    <message>
        <source>Cannot set the permissions of</source>
        <translation>Tidak dapat mengatur izin</translation>
    </message>
    <message>
        <source>Cannot set the modification time of</source>
        <translation>Tidak dapat mengatur waktu modifikasi</translation>
    </message>
    <message>
        <source>Cannot open</source>
        <translation>Tidak dapat membuka</translation>
    </message>
    <message>
        <source>Cannot write</source>
        <translation>Tidak dapat menulis</translation>
    </message>
</context>
<context>
    <name>FolderCompare</name>
    <message>
        <source>Cannot read</source>
        <translation>Tidak dapat membaca</translation>
    </message>
</context>
<context>
    <name>FolderSync</name>
    <message>
        <source>Two local folders cannot be synchronised here</source>
        <translation>Dua folder lokal tidak dapat disinkronkan di sini</translation>
    </message>
</context>
<context>
    <name>HostKeyUnknownError</name>
    <message>
        <source>The host key of %1:%2 is not on record. The server presents the %3 key %4: check it with the server&apos;s administrator before trusting it.</source>
        <translation>Kunci host %1:%2 belum tercatat. Server menunjukkan kunci %3 %4: periksa kunci ini dengan administrator server sebelum memercayainya.</translation>
    </message>
</context>
<context>
    <name>ImageView</name>
    <message>
        <source>Image</source>
        <translation>Gambar</translation>
    </message>
    <message>
        <source>%1, %2 × %3 pixels</source>
        <translation>%1, %2 × %3 piksel</translation>
    </message>
</context>
<context>
    <name>KnownHosts</name>
    <message>
        <source>Could not write the known hosts file %1: %2</source>
        <translation>Tidak dapat menulis file known hosts %1: %2</translation>
    </message>
    <message>
        <source>Another host key was recorded for %1 in %2 meanwhile; the key was not added. Connect again to compare the keys.</source>
        <translation>Sementara itu kunci host lain telah dicatat untuk %1 di %2; kunci ini tidak ditambahkan. Hubungkan lagi untuk membandingkan kedua kunci.</translation>
    </message>
    <message>
        <source>Could not read the known hosts file %1: %2</source>
        <translation>Tidak dapat membaca file known hosts %1: %2</translation>
    </message>
</context>
<context>
    <name>LocalFs</name>
    <message>
        <source>open folder</source>
        <translation>membuka folder</translation>
    </message>
    <message>
        <source>Cannot %1 &apos;%2&apos;: %3</source>
        <translation>Tidak dapat %1 &apos;%2&apos;: %3</translation>
    </message>
    <message>
        <source>Cannot rename &apos;%1&apos; to &apos;%2&apos;: %3</source>
        <translation>Tidak dapat mengganti nama &apos;%1&apos; menjadi &apos;%2&apos;: %3</translation>
    </message>
    <message>
        <source>create folder</source>
        <translation>membuat folder</translation>
    </message>
</context>
<context>
    <name>OpenLocalCopy</name>
    <message>
        <source>Cannot start the editor &quot;%1&quot;</source>
        <translation>Tidak dapat menjalankan editor &quot;%1&quot;</translation>
    </message>
    <message>
        <source>No application opens %1</source>
        <translation>Tidak ada aplikasi yang dapat membuka %1</translation>
    </message>
</context>
<context>
    <name>PermissionWalk</name>
    <message>
        <source>change the permissions of</source>
        <translation>mengubah izin</translation>
    </message>
</context>
<context>
    <name>PreviewCard</name>
    <message>
        <source>Downloading for preview...</source>
        <translation>Mengunduh untuk pratinjau...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Batal</translation>
    </message>
    <message>
        <source>%1 received</source>
        <translation>%1 diterima</translation>
    </message>
</context>
<context>
    <name>PrivateKeys</name>
    <message>
        <source>Unsupported key type: </source>
        <translation>Jenis kunci tidak didukung: </translation>
    </message>
    <message>
        <source>Could not read the private key: wrong passphrase or damaged key</source>
        <translation>Tidak dapat membaca kunci privat: frasa sandi salah atau kunci rusak</translation>
    </message>
    <message>
        <source>Could not read the private key: it is damaged or needs a passphrase</source>
        <translation>Tidak dapat membaca kunci privat: kunci rusak atau memerlukan frasa sandi</translation>
    </message>
    <message>
        <source>No private key found in the key file</source>
        <translation>Tidak ada kunci privat di file kunci</translation>
    </message>
</context>
<context>
    <name>ProcessingOverlay</name>
    <message>
        <source>Working</source>
        <translation>Sedang diproses</translation>
    </message>
</context>
<context>
    <name>ProxyCommand</name>
    <message>
        <source>Could not make a socket pair for the proxy command: %1</source>
        <translation>Tidak dapat membuat pasangan soket untuk perintah proxy: %1</translation>
    </message>
    <message>
        <source>Could not start the proxy command &quot;%1&quot;: %2</source>
        <translation>Tidak dapat menjalankan perintah proxy &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>(it was killed)</source>
        <translation>(dihentikan paksa)</translation>
    </message>
    <message>
        <source>exit status %1%2</source>
        <translation>status keluar %1%2</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>The file could not be written</source>
        <translation>File tidak dapat ditulis</translation>
    </message>
    <message>
        <source>The file was not found</source>
        <translation>File tidak ditemukan</translation>
    </message>
    <message>
        <source>The file is not a valid PDF document</source>
        <translation>File bukan dokumen PDF yang valid</translation>
    </message>
    <message>
        <source>The document is protected by a password</source>
        <translation>Dokumen dilindungi kata sandi</translation>
    </message>
    <message>
        <source>The document&apos;s security scheme is not supported</source>
        <translation>Skema keamanan dokumen tidak didukung</translation>
    </message>
    <message>
        <source>The document could not be opened</source>
        <translation>Dokumen tidak dapat dibuka</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Batal</translation>
    </message>
</context>
<context>
    <name>RecordJson</name>
    <message>
        <source>Invalid connection record: &quot;%1&quot; must be a string</source>
        <translation>Data koneksi tidak valid: &quot;%1&quot; harus berupa teks</translation>
    </message>
    <message>
        <source>Invalid connection record: &quot;%1&quot; must be a string or null</source>
        <translation>Data koneksi tidak valid: &quot;%1&quot; harus berupa teks atau null</translation>
    </message>
    <message>
        <source>Invalid connection record: not an object</source>
        <translation>Data koneksi tidak valid: bukan objek</translation>
    </message>
    <message>
        <source>Invalid connection record: &quot;port&quot; must be an integer</source>
        <translation>Data koneksi tidak valid: &quot;port&quot; harus berupa bilangan bulat</translation>
    </message>
    <message>
        <source>Invalid connection record: &quot;authMethod&quot; must be an integer</source>
        <translation>Data koneksi tidak valid: &quot;authMethod&quot; harus berupa bilangan bulat</translation>
    </message>
    <message>
        <source>Invalid connection record: unknown authMethod %1</source>
        <translation>Data koneksi tidak valid: authMethod %1 tidak dikenal</translation>
    </message>
    <message>
        <source>Invalid bookmark: not an object</source>
        <translation>Markah tidak valid: bukan objek</translation>
    </message>
    <message>
        <source>Invalid bookmark: &quot;%1&quot; must be a string</source>
        <translation>Markah tidak valid: &quot;%1&quot; harus berupa teks</translation>
    </message>
</context>
<context>
    <name>SavedConnectionsView</name>
    <message>
        <source>Saved connections</source>
        <translation>Koneksi tersimpan</translation>
    </message>
    <message>
        <source>Edit…</source>
        <translation>Ubah…</translation>
    </message>
    <message>
        <source>Remove from list</source>
        <translation>Hapus dari daftar</translation>
    </message>
</context>
<context>
    <name>ServerChip</name>
    <message>
        <source>connected</source>
        <translation>terhubung</translation>
    </message>
    <message>
        <source>Disconnect %1</source>
        <translation>Putuskan %1</translation>
    </message>
    <message>
        <source>disconnected</source>
        <translation>terputus</translation>
    </message>
    <message>
        <source>%1: disconnected (%2)</source>
        <translation>%1: terputus (%2)</translation>
    </message>
</context>
<context>
    <name>SftpClient</name>
    <message>
        <source>SFTP session closed</source>
        <translation>Sesi SFTP ditutup</translation>
    </message>
    <message>
        <source>SFTP channel closed</source>
        <translation>Kanal SFTP ditutup</translation>
    </message>
    <message>
        <source>SFTP channel is not open</source>
        <translation>Kanal SFTP tidak terbuka</translation>
    </message>
    <message>
        <source>This connection cannot open another SFTP channel</source>
        <translation>Koneksi ini tidak dapat membuka kanal SFTP lain</translation>
    </message>
    <message>
        <source>a request</source>
        <translation>sebuah permintaan</translation>
    </message>
    <message>
        <source>The server did not answer %1 within %2 s</source>
        <translation>Server tidak menjawab %1 dalam %2 dtk</translation>
    </message>
    <message>
        <source>%1 MiB</source>
        <translation>%1 MiB</translation>
    </message>
    <message>
        <source>%1 KiB</source>
        <translation>%1 KiB</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 byte</translation>
    </message>
    <message>
        <source>The listing of %1 has more than %2 entries; it was stopped</source>
        <translation>Daftar isi %1 memuat lebih dari %2 entri; pembacaan dihentikan</translation>
    </message>
    <message>
        <source>The names in the listing of %1 take more than %2; it was stopped</source>
        <translation>Nama-nama dalam daftar isi %1 melebihi %2; pembacaan dihentikan</translation>
    </message>
</context>
<context>
    <name>SftpLink</name>
    <message>
        <source>&quot;%1&quot; is not an sftp:// link</source>
        <translation>&quot;%1&quot; bukan tautan sftp://</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a valid link: %2</source>
        <translation>&quot;%1&quot; bukan tautan yang valid: %2</translation>
    </message>
    <message>
        <source>The link &quot;%1&quot; names no server</source>
        <translation>Tautan &quot;%1&quot; tidak menyebut server</translation>
    </message>
    <message>
        <source>The link &quot;%1&quot; names no valid port</source>
        <translation>Tautan &quot;%1&quot; tidak menyebut port yang valid</translation>
    </message>
</context>
<context>
    <name>SftpProtocol</name>
    <message>
        <source>Unknown status code %1</source>
        <translation>Kode status tidak dikenal %1</translation>
    </message>
</context>
<context>
    <name>SftpService</name>
    <message>
        <source>Write to a closed remote file</source>
        <translation>Menulis ke file remote yang sudah ditutup</translation>
    </message>
    <message>
        <source>The server kept %1 of the %2 bytes written to %3</source>
        <translation>Server hanya menyimpan %1 dari %2 byte yang ditulis ke %3</translation>
    </message>
    <message>
        <source>The server does not offer a replacing rename</source>
        <translation>Server tidak menyediakan ganti nama yang menimpa</translation>
    </message>
</context>
<context>
    <name>Sidebar</name>
    <message>
        <source>SAVED</source>
        <translation>TERSIMPAN</translation>
    </message>
    <message>
        <source>SERVERS</source>
        <translation>SERVER</translation>
    </message>
</context>
<context>
    <name>SidebarSplitter</name>
    <message>
        <source>Resize sidebar</source>
        <translation>Ubah lebar bilah samping</translation>
    </message>
</context>
<context>
    <name>SshClientService</name>
    <message>
        <source>No SSH session for server </source>
        <translation>Tidak ada sesi SSH untuk server </translation>
    </message>
    <message>
        <source>The SFTP channel to the server ended and a new one could not be opened (%1). Reconnect to the server.</source>
        <translation>Kanal SFTP ke server berakhir dan kanal baru tidak dapat dibuka (%1). Sambungkan ulang ke server.</translation>
    </message>
    <message>
        <source>Killed by signal </source>
        <translation>Dihentikan oleh sinyal </translation>
    </message>
    <message>
        <source>Command failed (exit null): </source>
        <translation>Perintah gagal (keluar null): </translation>
    </message>
    <message>
        <source>Command failed (exit %1): %2</source>
        <translation>Perintah gagal (keluar %1): %2</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Kesalahan tidak dikenal</translation>
    </message>
</context>
<context>
    <name>SshConfig</name>
    <message>
        <source>%1 line %2: %3</source>
        <translation>%1 baris %2: %3</translation>
    </message>
    <message>
        <source>unterminated quote</source>
        <translation>tanda kutip tidak ditutup</translation>
    </message>
    <message>
        <source>%1 ends in an unfinished %-token: %2</source>
        <translation>%1 berakhir dengan token % yang tidak lengkap: %2</translation>
    </message>
    <message>
        <source>%1 uses the token %%2, which is not supported there: %3</source>
        <translation>%1 memakai token %%2, yang tidak didukung di situ: %3</translation>
    </message>
    <message>
        <source>%1: could not be read (%2)</source>
        <translation>%1: tidak dapat dibaca (%2)</translation>
    </message>
    <message>
        <source>%1 line %2: %3; the line is ignored</source>
        <translation>%1 baris %2: %3; baris ini diabaikan</translation>
    </message>
    <message>
        <source>%1 line %2: Host without a pattern; its block matches no host</source>
        <translation>%1 baris %2: Host tanpa pola; bloknya tidak cocok dengan host mana pun</translation>
    </message>
    <message>
        <source>%1 line %2: Match blocks are not supported; the lines up to the next Host or Match line are skipped</source>
        <translation>%1 baris %2: Blok Match tidak didukung; baris-baris hingga baris Host atau Match berikutnya dilewati</translation>
    </message>
    <message>
        <source>%1 line %2: Include nested too deeply; not followed</source>
        <translation>%1 baris %2: Include bersarang terlalu dalam; tidak diikuti</translation>
    </message>
    <message>
        <source>%1 line %2: Include without a file</source>
        <translation>%1 baris %2: Include tanpa file</translation>
    </message>
    <message>
        <source>%1 line %2: Include %3 names no file</source>
        <translation>%1 baris %2: Include %3 tidak menunjuk file apa pun</translation>
    </message>
    <message>
        <source>%1 line %2: %3 could not be read (%4)</source>
        <translation>%1 baris %2: %3 tidak dapat dibaca (%4)</translation>
    </message>
    <message>
        <source>%1 needs a value</source>
        <translation>%1 memerlukan nilai</translation>
    </message>
    <message>
        <source>Port must be a number from 1 to 65535, not &quot;%1&quot;</source>
        <translation>Port harus berupa angka dari 1 sampai 65535, bukan &quot;%1&quot;</translation>
    </message>
    <message>
        <source>IdentitiesOnly must be yes or no</source>
        <translation>IdentitiesOnly harus yes atau no</translation>
    </message>
    <message>
        <source>ProxyCommand needs a command</source>
        <translation>ProxyCommand memerlukan perintah</translation>
    </message>
    <message>
        <source>%1 must be a time in seconds (or with s, m, h), not &quot;%2&quot;</source>
        <translation>%1 harus berupa waktu dalam detik (atau dengan s, m, h), bukan &quot;%2&quot;</translation>
    </message>
    <message>
        <source>ServerAliveCountMax must be a whole number, not &quot;%1&quot;</source>
        <translation>ServerAliveCountMax harus berupa bilangan bulat, bukan &quot;%1&quot;</translation>
    </message>
</context>
<context>
    <name>SshLink</name>
    <message>
        <source>The proxy command &quot;%1&quot;%2 said: %3</source>
        <translation>Perintah proxy &quot;%1&quot;%2 menyatakan: %3</translation>
    </message>
    <message>
        <source>The connection of the jump host %1 ended: %2</source>
        <translation>Koneksi host perantara %1 berakhir: %2</translation>
    </message>
    <message>
        <source>Could not reach the jump host %1: %2</source>
        <translation>Tidak dapat menjangkau host perantara %1: %2</translation>
    </message>
</context>
<context>
    <name>SshRoute</name>
    <message>
        <source>HostName of %1</source>
        <translation>HostName dari %1</translation>
    </message>
    <message>
        <source>IdentityFile of %1</source>
        <translation>IdentityFile dari %1</translation>
    </message>
    <message>
        <source>IdentityAgent of %1</source>
        <translation>IdentityAgent dari %1</translation>
    </message>
    <message>
        <source>More than %1 jump hosts on the way to %2: the ProxyJump settings of %3 lead in a circle</source>
        <translation>Lebih dari %1 host perantara dalam perjalanan ke %2: pengaturan ProxyJump dari %3 berputar-putar</translation>
    </message>
    <message>
        <source>ProxyJump of %1 in %2</source>
        <translation>ProxyJump dari %1 di %2</translation>
    </message>
    <message>
        <source>ProxyCommand of %1</source>
        <translation>ProxyCommand dari %1</translation>
    </message>
    <message>
        <source>ProxyCommand of %1 in %2</source>
        <translation>ProxyCommand dari %1 di %2</translation>
    </message>
    <message>
        <source>Jump host &quot;%1&quot;: %2</source>
        <translation>Host perantara &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>Jump hosts &quot;%1&quot;: an empty entry between commas</source>
        <translation>Host perantara &quot;%1&quot;: ada entri kosong di antara koma</translation>
    </message>
    <message>
        <source>no user name before @</source>
        <translation>tidak ada nama pengguna sebelum @</translation>
    </message>
    <message>
        <source>no ] after the address</source>
        <translation>tidak ada ] setelah alamat</translation>
    </message>
    <message>
        <source>unexpected text after the address</source>
        <translation>ada teks tak terduga setelah alamat</translation>
    </message>
    <message>
        <source>no host name</source>
        <translation>tidak ada nama host</translation>
    </message>
    <message>
        <source>not a host name</source>
        <translation>bukan nama host</translation>
    </message>
    <message>
        <source>the port must be a number from 1 to 65535</source>
        <translation>port harus berupa angka dari 1 sampai 65535</translation>
    </message>
</context>
<context>
    <name>SshSession</name>
    <message>
        <source>The server %1 did not finish the SSH handshake within %2 s</source>
        <translation>Server %1 tidak menyelesaikan jabat tangan SSH dalam %2 dtk</translation>
    </message>
    <message>
        <source>The server %1 did not accept or refuse the login within %2 s</source>
        <translation>Server %1 tidak menerima atau menolak login dalam %2 dtk</translation>
    </message>
    <message>
        <source>The server %1 did not start SFTP within %2 s</source>
        <translation>Server %1 tidak memulai SFTP dalam %2 dtk</translation>
    </message>
    <message>
        <source>The server refused the password for %1</source>
        <translation>Server menolak kata sandi untuk %1</translation>
    </message>
    <message>
        <source>The server refused the key for %1</source>
        <translation>Server menolak kunci untuk %1</translation>
    </message>
    <message>
        <source>The server refused the login</source>
        <translation>Server menolak login</translation>
    </message>
    <message>
        <source>The server refused every method it offers (%1)</source>
        <translation>Server menolak semua metode yang ditawarkannya (%1)</translation>
    </message>
    <message>
        <source>The connection to %1:%2 was closed while it was being opened</source>
        <translation>Koneksi ke %1:%2 ditutup saat sedang dibuka</translation>
    </message>
    <message>
        <source>Could not connect to %1:%2 within %3 s</source>
        <translation>Tidak dapat terhubung ke %1:%2 dalam %3 dtk</translation>
    </message>
    <message>
        <source>The server sent no host key</source>
        <translation>Server tidak mengirim kunci host</translation>
    </message>
    <message>
        <source>The host key of %1 has changed. The server now presents the %2 key %3, which does not match the key recorded in %4. The recorded key was kept: check the new fingerprint with the server&apos;s administrator, and if the change is expected remove the old entry from that file and connect again.</source>
        <translation>Kunci host %1 telah berubah. Server kini menunjukkan kunci %2 %3, yang tidak cocok dengan kunci yang tercatat di %4. Kunci yang tercatat tetap disimpan: periksa sidik jari baru dengan administrator server, dan jika perubahan ini memang diharapkan, hapus entri lama dari file tersebut lalu hubungkan lagi.</translation>
    </message>
    <message>
        <source>Could not read the host key</source>
        <translation>Tidak dapat membaca kunci host</translation>
    </message>
    <message>
        <source>The host key of %1 is not on record in %2: connect to the server first.</source>
        <translation>Kunci host %1 belum tercatat di %2: hubungkan ke server terlebih dahulu.</translation>
    </message>
    <message>
        <source>The SSH session was closed</source>
        <translation>Sesi SSH ditutup</translation>
    </message>
    <message>
        <source>Private key file is missing or empty at </source>
        <translation>File kunci privat tidak ada atau kosong di </translation>
    </message>
    <message>
        <source>Could not create an SSH session</source>
        <translation>Tidak dapat membuat sesi SSH</translation>
    </message>
    <message>
        <source>no SSH agent is running (SSH_AUTH_SOCK is not set)</source>
        <translation>tidak ada agen SSH yang berjalan (SSH_AUTH_SOCK tidak diatur)</translation>
    </message>
    <message>
        <source>Authentication failed for %1@%2: %3</source>
        <translation>Autentikasi gagal untuk %1@%2: %3</translation>
    </message>
    <message>
        <source>the agent&apos;s socket was not taken</source>
        <translation>soket agen tidak diterima</translation>
    </message>
    <message>
        <source>the SSH agent at %1 refused to sign (a confirmation denied, or a security key not touched?)</source>
        <translation>agen SSH di %1 menolak menandatangani (konfirmasi ditolak, atau kunci keamanan tidak disentuh?)</translation>
    </message>
    <message>
        <source>the SSH agent at %1 holds no keys</source>
        <translation>agen SSH di %1 tidak menyimpan kunci apa pun</translation>
    </message>
    <message>
        <source>the SSH agent at %1 holds none of the keys named by IdentityFile (IdentitiesOnly is set)</source>
        <translation>agen SSH di %1 tidak menyimpan satu pun kunci yang disebut oleh IdentityFile (IdentitiesOnly diatur)</translation>
    </message>
    <message>
        <source>the server accepted none of the %1 keys of the SSH agent at %2</source>
        <translation>server tidak menerima satu pun dari %1 kunci agen SSH di %2</translation>
    </message>
    <message>
        <source>Authentication failed for %1@%2: the server asks for more than a password (&quot;%3&quot;)</source>
        <translation>Autentikasi gagal untuk %1@%2: server meminta lebih dari sekadar kata sandi (&quot;%3&quot;)</translation>
    </message>
    <message>
        <source>Could not create a channel</source>
        <translation>Tidak dapat membuat kanal</translation>
    </message>
    <message>
        <source>The server refused to run a command (it may allow file transfers only): </source>
        <translation>Server menolak menjalankan perintah (mungkin server hanya mengizinkan transfer file): </translation>
    </message>
    <message>
        <source>The server refused the %1 subsystem: %2</source>
        <translation>Server menolak subsistem %1: %2</translation>
    </message>
    <message>
        <source>The jump host %1 did not open a connection to %2:%3: %4</source>
        <translation>Host perantara %1 tidak membuka koneksi ke %2:%3: %4</translation>
    </message>
    <message>
        <source>Connection to %1 lost: the server did not answer for %2 seconds</source>
        <translation>Koneksi ke %1 terputus: server tidak menjawab selama %2 detik</translation>
    </message>
    <message>
        <source>The SSH session to %1 was closed</source>
        <translation>Sesi SSH ke %1 ditutup</translation>
    </message>
</context>
<context>
    <name>StorageService</name>
    <message>
        <source>The connection %1 is no longer saved</source>
        <translation>Koneksi %1 sudah tidak tersimpan</translation>
    </message>
    <message>
        <source>%1 is already saved as %2</source>
        <translation>%1 sudah tersimpan sebagai %2</translation>
    </message>
    <message>
        <source>The backup is not valid JSON: </source>
        <translation>Cadangan bukan JSON yang valid: </translation>
    </message>
    <message>
        <source>The backup is not a JSON object</source>
        <translation>Cadangan bukan objek JSON</translation>
    </message>
    <message>
        <source>The backup&apos;s &quot;connections&quot; is not a list</source>
        <translation>&quot;connections&quot; pada cadangan bukan daftar</translation>
    </message>
    <message>
        <source>The backup&apos;s &quot;settings&quot; is not an object</source>
        <translation>&quot;settings&quot; pada cadangan bukan objek</translation>
    </message>
    <message>
        <source>The backup&apos;s &quot;bookmarks&quot; is not a list of objects</source>
        <translation>&quot;bookmarks&quot; pada cadangan bukan daftar objek</translation>
    </message>
</context>
<context>
    <name>TopToolbar</name>
    <message>
        <source>Hide Sidebar</source>
        <translation>Sembunyikan Bilah Samping</translation>
    </message>
    <message>
        <source>SFTP Olvaran</source>
        <translation>SFTP Olvaran</translation>
    </message>
    <message>
        <source>Theme: %1</source>
        <translation>Tema: %1</translation>
    </message>
    <message>
        <source>Backup Config</source>
        <translation>Cadangkan Konfigurasi</translation>
    </message>
    <message>
        <source>Restore Config</source>
        <translation>Pulihkan Konfigurasi</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Tentang</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Hubungkan</translation>
    </message>
    <message>
        <source>Show Sidebar</source>
        <translation>Tampilkan Bilah Samping</translation>
    </message>
    <message>
        <source>%1 Active</source>
        <translation>%1 Aktif</translation>
    </message>
</context>
<context>
    <name>TransferBloc</name>
    <message>
        <source>Reconnecting (%1/%2)…</source>
        <translation>Menyambung ulang (%1/%2)…</translation>
    </message>
    <message>
        <source>Connection lost at %1 (%2): reconnecting (%3/%4)</source>
        <translation>Koneksi terputus pada %1 (%2): menyambung ulang (%3/%4)</translation>
    </message>
    <message>
        <source>%1 left</source>
        <translation>sisa %1</translation>
    </message>
    <message>
        <source>Cannot follow the links of %1: too many levels</source>
        <translation>Tidak dapat mengikuti tautan %1: terlalu banyak tingkat</translation>
    </message>
    <message>
        <source>Cannot replace the folder %1 with a file</source>
        <translation>Tidak dapat mengganti folder %1 dengan file</translation>
    </message>
    <message>
        <source>Started %1 again: its unfinished copy did not match the source</source>
        <translation>Memulai ulang %1: salinan yang belum selesai tidak cocok dengan sumbernya</translation>
    </message>
    <message>
        <source>Resumed %1 at %2</source>
        <translation>Melanjutkan %1 dari %2</translation>
    </message>
    <message>
        <source>Cannot resume %1: its last bytes differ from the source&apos;s</source>
        <translation>Tidak dapat melanjutkan %1: byte terakhirnya berbeda dari sumbernya</translation>
    </message>
    <message>
        <source>Could not keep the modification time of %1: %2</source>
        <translation>Tidak dapat mempertahankan waktu modifikasi %1: %2</translation>
    </message>
</context>
<context>
    <name>TransferConnectionPool</name>
    <message>
        <source>The connection to %1:%2 was stopped while it was being opened</source>
        <translation>Koneksi ke %1:%2 dihentikan saat sedang dibuka</translation>
    </message>
</context>
<context>
    <name>TransferPanelSplitter</name>
    <message>
        <source>Resize transfers</source>
        <translation>Ubah tinggi daftar transfer</translation>
    </message>
</context>
<context>
    <name>TreeWalk</name>
    <message>
        <source>Cannot list</source>
        <translation>Tidak dapat menampilkan isi</translation>
    </message>
    <message>
        <source>Cancelled by user</source>
        <translation>Dibatalkan oleh pengguna</translation>
    </message>
</context>
<context>
    <name>olv::BackupRestoreDialog</name>
    <message>
        <source>Restore Konfigurasi</source>
        <translation>Pulihkan Konfigurasi</translation>
    </message>
    <message>
        <source>Backup Konfigurasi</source>
        <translation>Cadangkan Konfigurasi</translation>
    </message>
    <message>
        <source>Pilih file backup (.json) untuk memulihkan data koneksi, bookmark, dan pengaturan Anda.</source>
        <translation>Pilih file backup (.json) untuk memulihkan data koneksi, bookmark, dan pengaturan Anda.</translation>
    </message>
    <message>
        <source>Ekspor semua data koneksi, bookmark, dan pengaturan aplikasi ke dalam file JSON.</source>
        <translation>Ekspor semua data koneksi, bookmark, dan pengaturan aplikasi ke dalam file JSON.</translation>
    </message>
    <message>
        <source>Batal / Cancel</source>
        <translation>Batal</translation>
    </message>
    <message>
        <source>Pilih File</source>
        <translation>Pilih File</translation>
    </message>
    <message>
        <source>Simpan File</source>
        <translation>Simpan File</translation>
    </message>
    <message>
        <source>Save backup</source>
        <translation>Simpan cadangan</translation>
    </message>
    <message>
        <source>Backup berhasil disimpan!</source>
        <translation>Cadangan berhasil disimpan!</translation>
    </message>
    <message>
        <source>Gagal menyimpan backup: %1</source>
        <translation>Gagal menyimpan cadangan: %1</translation>
    </message>
    <message>
        <source>Choose a backup</source>
        <translation>Pilih cadangan</translation>
    </message>
    <message>
        <source>Gagal memulihkan: format file tidak valid</source>
        <translation>Gagal memulihkan: format file tidak valid</translation>
    </message>
    <message>
        <source>Konfigurasi berhasil dipulihkan!</source>
        <translation>Konfigurasi berhasil dipulihkan!</translation>
    </message>
</context>
<context>
    <name>olv::CompareController</name>
    <message>
        <source>Cancelled</source>
        <translation>Dibatalkan</translation>
    </message>
    <message>
        <source>%1 copied</source>
        <translation>%1 disalin</translation>
    </message>
    <message>
        <source>%1 deleted</source>
        <translation>%1 dihapus</translation>
    </message>
    <message>
        <source>%1 failed</source>
        <translation>%1 gagal</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>dibatalkan</translation>
    </message>
</context>
<context>
    <name>olv::CompareModel</name>
    <message>
        <source>Only left</source>
        <translation>Hanya di kiri</translation>
    </message>
    <message>
        <source>Only right</source>
        <translation>Hanya di kanan</translation>
    </message>
    <message>
        <source>Left newer</source>
        <translation>Kiri lebih baru</translation>
    </message>
    <message>
        <source>Right newer</source>
        <translation>Kanan lebih baru</translation>
    </message>
    <message>
        <source>Different size</source>
        <translation>Ukuran berbeda</translation>
    </message>
    <message>
        <source>Different content</source>
        <translation>Isi berbeda</translation>
    </message>
    <message>
        <source>Same</source>
        <translation>Sama</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nama</translation>
    </message>
    <message>
        <source>Difference</source>
        <translation>Perbedaan</translation>
    </message>
    <message>
        <source>Left size</source>
        <translation>Ukuran kiri</translation>
    </message>
    <message>
        <source>Left modified</source>
        <translation>Diubah kiri</translation>
    </message>
    <message>
        <source>Right size</source>
        <translation>Ukuran kanan</translation>
    </message>
    <message>
        <source>Right modified</source>
        <translation>Diubah kanan</translation>
    </message>
</context>
<context>
    <name>olv::CompareView</name>
    <message>
        <source>1 file</source>
        <translation>1 file</translation>
    </message>
    <message>
        <source>%1 files</source>
        <translation>%1 file</translation>
    </message>
    <message>
        <source>New folder on the right</source>
        <translation>Folder baru di kanan</translation>
    </message>
    <message>
        <source>New folder on the left</source>
        <translation>Folder baru di kiri</translation>
    </message>
    <message>
        <source>Copy to the right</source>
        <translation>Salin ke kanan</translation>
    </message>
    <message>
        <source>Copy to the left</source>
        <translation>Salin ke kiri</translation>
    </message>
    <message>
        <source>Delete on the right</source>
        <translation>Hapus di kanan</translation>
    </message>
    <message>
        <source>Delete on the left</source>
        <translation>Hapus di kiri</translation>
    </message>
    <message>
        <source>Comparing contents… %1 of %2</source>
        <translation>Membandingkan isi… %1 dari %2</translation>
    </message>
    <message>
        <source>Listing… %1 entries</source>
        <translation>Membaca daftar… %1 entri</translation>
    </message>
    <message>
        <source>Synchronising… %1 of %2 files, %3 of %4</source>
        <translation>Menyinkronkan… %1 dari %2 file, %3 dari %4</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Tutup</translation>
    </message>
    <message>
        <source>Compare folders</source>
        <translation>Bandingkan folder</translation>
    </message>
    <message>
        <source>Left: %1    Right: %2</source>
        <translation>Kiri: %1    Kanan: %2</translation>
    </message>
    <message>
        <source>Compare contents</source>
        <translation>Bandingkan isi</translation>
    </message>
    <message>
        <source>Also compare the SHA-256 of files whose size and time match</source>
        <translation>Bandingkan juga SHA-256 file yang ukuran dan waktunya sama</translation>
    </message>
    <message>
        <source>Compare again</source>
        <translation>Bandingkan lagi</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Kemajuan</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Batal</translation>
    </message>
    <message>
        <source>Show:</source>
        <translation>Tampilkan:</translation>
    </message>
    <message>
        <source>Show the rows of this kind</source>
        <translation>Tampilkan baris jenis ini</translation>
    </message>
    <message>
        <source>Differences</source>
        <translation>Perbedaan</translation>
    </message>
    <message>
        <source>Direction</source>
        <translation>Arah</translation>
    </message>
    <message>
        <source>Left → right</source>
        <translation>Kiri → kanan</translation>
    </message>
    <message>
        <source>Right → left</source>
        <translation>Kanan → kiri</translation>
    </message>
    <message>
        <source>Both ways (newer wins)</source>
        <translation>Dua arah (yang lebih baru menang)</translation>
    </message>
    <message>
        <source>Delete what is not in the source</source>
        <translation>Hapus yang tidak ada di sumber</translation>
    </message>
    <message>
        <source>Synchronise…</source>
        <translation>Sinkronkan…</translation>
    </message>
    <message>
        <source>Synchronisation preview</source>
        <translation>Pratinjau sinkronisasi</translation>
    </message>
    <message>
        <source>Actions</source>
        <translation>Tindakan</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Kembali</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Mulai</translation>
    </message>
    <message>
        <source>Left → right: %1, %2</source>
        <translation>Kiri → kanan: %1, %2</translation>
    </message>
    <message>
        <source>Right → left: %1, %2</source>
        <translation>Kanan → kiri: %1, %2</translation>
    </message>
    <message>
        <source>To delete: 1 entry</source>
        <translation>Akan dihapus: 1 entri</translation>
    </message>
    <message>
        <source>To delete: %1 entries</source>
        <translation>Akan dihapus: %1 entri</translation>
    </message>
    <message>
        <source>Left alone (same time, different size): %1</source>
        <translation>Dibiarkan (waktu sama, ukuran berbeda): %1</translation>
    </message>
    <message>
        <source>Nothing to do.</source>
        <translation>Tidak ada yang perlu dilakukan.</translation>
    </message>
    <message>
        <source>Comparing…</source>
        <translation>Membandingkan…</translation>
    </message>
    <message>
        <source>Synchronising…</source>
        <translation>Menyinkronkan…</translation>
    </message>
    <message>
        <source>No differences</source>
        <translation>Tidak ada perbedaan</translation>
    </message>
    <message>
        <source>1 difference</source>
        <translation>1 perbedaan</translation>
    </message>
    <message>
        <source>%1 differences</source>
        <translation>%1 perbedaan</translation>
    </message>
    <message>
        <source>Synchronised: %1</source>
        <translation>Disinkronkan: %1</translation>
    </message>
    <message>
        <source>%1 to delete</source>
        <translation>%1 akan dihapus</translation>
    </message>
</context>
<context>
    <name>olv::ConflictDialog</name>
    <message>
        <source>modified %1</source>
        <translation>diubah %1</translation>
    </message>
    <message>
        <source>File exists</source>
        <translation>File sudah ada</translation>
    </message>
    <message>
        <source>“%1” is already in %2.</source>
        <translation>“%1” sudah ada di %2.</translation>
    </message>
    <message>
        <source>An unfinished copy of “%1” is in %2.</source>
        <translation>Ada salinan “%1” yang belum selesai di %2.</translation>
    </message>
    <message>
        <source>Downloads aimed outside Downloads and Documents are saved in Downloads.</source>
        <translation>Unduhan yang ditujukan ke luar Unduhan dan Dokumen disimpan di Unduhan.</translation>
    </message>
    <message>
        <source>Existing</source>
        <translation>Yang ada</translation>
    </message>
    <message>
        <source>New</source>
        <translation>Baru</translation>
    </message>
    <message>
        <source>Unfinished copy</source>
        <translation>Salinan belum selesai</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 dari %2</translation>
    </message>
    <message>
        <source>Apply to all</source>
        <translation>Terapkan ke semua</translation>
    </message>
    <message>
        <source>The same answer for the other files of this copy</source>
        <translation>Jawaban yang sama untuk file lain dalam salinan ini</translation>
    </message>
    <message>
        <source>Overwrite</source>
        <translation>Timpa</translation>
    </message>
    <message>
        <source>Overwrite if newer</source>
        <translation>Timpa jika lebih baru</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Lanjutkan</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Ganti nama</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>Lewati</translation>
    </message>
</context>
<context>
    <name>olv::ConnectionDialog</name>
    <message>
        <source>Show text</source>
        <translation>Tampilkan teks</translation>
    </message>
    <message>
        <source>Hide text</source>
        <translation>Sembunyikan teks</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Kata sandi</translation>
    </message>
    <message>
        <source>Private Key</source>
        <translation>Kunci Privat</translation>
    </message>
    <message>
        <source>Agent</source>
        <translation>Agen</translation>
    </message>
    <message>
        <source>The keys of the running SSH agent (ssh-agent, a security key&apos;s agent)</source>
        <translation>Kunci dari agen SSH yang berjalan (ssh-agent, agen kunci keamanan)</translation>
    </message>
    <message>
        <source>Clear key file</source>
        <translation>Kosongkan file kunci</translation>
    </message>
    <message>
        <source>Browse private key file…</source>
        <translation>Cari file kunci privat…</translation>
    </message>
    <message>
        <source>Copy SSH command</source>
        <translation>Salin perintah SSH</translation>
    </message>
    <message>
        <source>Trust new key</source>
        <translation>Percayai kunci baru</translation>
    </message>
    <message>
        <source>Trust and connect</source>
        <translation>Percayai dan hubungkan</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Batal</translation>
    </message>
    <message>
        <source>Do not trust this key</source>
        <translation>Jangan percayai kunci ini</translation>
    </message>
    <message>
        <source>Edit connection</source>
        <translation>Ubah koneksi</translation>
    </message>
    <message>
        <source>New SSH Connection</source>
        <translation>Koneksi SSH Baru</translation>
    </message>
    <message>
        <source>Host / IP</source>
        <translation>Host / IP</translation>
    </message>
    <message>
        <source>192.168.1.100</source>
        <translation>192.168.1.100</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>22</source>
        <translation>22</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Nama pengguna</translation>
    </message>
    <message>
        <source>root</source>
        <translation>root</translation>
    </message>
    <message>
        <source>Display name</source>
        <translation>Nama tampilan</translation>
    </message>
    <message>
        <source>user@host</source>
        <translation>pengguna@host</translation>
    </message>
    <message>
        <source>Jump host</source>
        <translation>Host perantara</translation>
    </message>
    <message>
        <source>user@host:port</source>
        <translation>pengguna@host:port</translation>
    </message>
    <message>
        <source>••••••••</source>
        <translation>••••••••</translation>
    </message>
    <message>
        <source>Passphrase (opsional)</source>
        <translation>Passphrase (opsional)</translation>
    </message>
    <message>
        <source>Kosongkan jika key tidak terproteksi</source>
        <translation>Kosongkan jika kunci tidak terproteksi</translation>
    </message>
    <message>
        <source>Format yang didukung: OpenSSH (ed25519, ecdsa, rsa) dan PEM (RSA)</source>
        <translation>Format yang didukung: OpenSSH (ed25519, ecdsa, rsa) dan PEM (RSA)</translation>
    </message>
    <message>
        <source>Test Connection</source>
        <translation>Uji Koneksi</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Hubungkan</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Simpan</translation>
    </message>
    <message>
        <source>Testing…</source>
        <translation>Menguji…</translation>
    </message>
    <message>
        <source>Menghubungkan ke %1:%2…</source>
        <translation>Menghubungkan ke %1:%2…</translation>
    </message>
    <message>
        <source>The connection works. Click Save to keep the changes.</source>
        <translation>Koneksi berhasil. Klik Simpan untuk menyimpan perubahan.</translation>
    </message>
    <message>
        <source>Koneksi berhasil! Klik Connect untuk mulai.</source>
        <translation>Koneksi berhasil! Klik Hubungkan untuk mulai.</translation>
    </message>
    <message>
        <source>The authenticity of %1:%2 can&apos;t be established.
Its %3 key fingerprint is:</source>
        <translation>Keaslian %1:%2 tidak dapat dipastikan.
Sidik jari kunci %3-nya:</translation>
    </message>
    <message>
        <source>Koneksi gagal</source>
        <translation>Koneksi gagal</translation>
    </message>
    <message>
        <source>Recorded key:</source>
        <translation>Kunci tercatat:</translation>
    </message>
    <message>
        <source>(unknown)</source>
        <translation>(tidak diketahui)</translation>
    </message>
    <message>
        <source>New key (%1):</source>
        <translation>Kunci baru (%1):</translation>
    </message>
    <message>
        <source>Trust this key and connect?</source>
        <translation>Percayai kunci ini dan hubungkan?</translation>
    </message>
    <message>
        <source>Required</source>
        <translation>Wajib diisi</translation>
    </message>
    <message>
        <source>Invalid</source>
        <translation>Tidak valid</translation>
    </message>
    <message>
        <source>Pilih file private key terlebih dahulu</source>
        <translation>Pilih file kunci privat terlebih dahulu</translation>
    </message>
    <message>
        <source>Gagal membaca file: %1</source>
        <translation>Gagal membaca file: %1</translation>
    </message>
    <message>
        <source>no file chooser</source>
        <translation>tidak ada pemilih file</translation>
    </message>
    <message>
        <source>Select private key file</source>
        <translation>Pilih file kunci privat</translation>
    </message>
    <message>
        <source>File bukan private key yang valid (harus mengandung </source>
        <translation>File bukan kunci privat yang valid (harus mengandung </translation>
    </message>
    <message>
        <source>SSH command copied</source>
        <translation>Perintah SSH disalin</translation>
    </message>
    <message>
        <source>No SSH agent is running here (SSH_AUTH_SOCK is not set); a Host entry of ~/.ssh/config may name one with IdentityAgent.</source>
        <translation>Tidak ada agen SSH yang berjalan di sini (SSH_AUTH_SOCK tidak diatur); entri Host di ~/.ssh/config dapat menyebut satu dengan IdentityAgent.</translation>
    </message>
    <message>
        <source>Logs in with the keys the SSH agent holds (%1). The agent may ask you to confirm or to touch your security key.</source>
        <translation>Masuk dengan kunci yang disimpan agen SSH (%1). Agen mungkin meminta Anda mengonfirmasi atau menyentuh kunci keamanan Anda.</translation>
    </message>
    <message>
        <source>%1 (from ~/.ssh/config)</source>
        <translation>%1 (dari ~/.ssh/config)</translation>
    </message>
    <message>
        <source>Saved: leave empty to keep it</source>
        <translation>Tersimpan: kosongkan untuk mempertahankannya</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is already saved for %2. Change the host, port or user, or edit that connection instead.</source>
        <translation>&quot;%1&quot; sudah tersimpan untuk %2. Ubah host, port, atau pengguna, atau ubah koneksi itu saja.</translation>
    </message>
    <message>
        <source>Authentication method</source>
        <translation>Metode autentikasi</translation>
    </message>
    <message>
        <source>The host key of %1:%2 has changed since it was recorded. If the server&apos;s administrator replaced it, &quot;Trust new key&quot; records the new key in place of the old one and connects; if not, someone may be intercepting the connection.</source>
        <translation>Kunci host %1:%2 telah berubah sejak dicatat. Jika administrator server menggantinya, &quot;Percayai kunci baru&quot; mencatat kunci baru sebagai pengganti kunci lama lalu menghubungkan; jika tidak, mungkin ada pihak yang menyadap koneksi.</translation>
    </message>
</context>
<context>
    <name>olv::DirectoryPickerDialog</name>
    <message>
        <source>Select Destination</source>
        <translation>Pilih Tujuan</translation>
    </message>
    <message>
        <source>Parent Directory</source>
        <translation>Direktori Induk</translation>
    </message>
    <message>
        <source>Empty directory</source>
        <translation>Direktori kosong</translation>
    </message>
    <message>
        <source>Folders</source>
        <translation>Folder</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Batal</translation>
    </message>
    <message>
        <source>Select This Folder</source>
        <translation>Pilih Folder Ini</translation>
    </message>
    <message>
        <source>Error: </source>
        <translation>Galat: </translation>
    </message>
</context>
<context>
    <name>olv::DirectoryTreeModel</name>
    <message>
        <source>%1: disconnected (%2)</source>
        <translation>%1: terputus (%2)</translation>
    </message>
    <message>
        <source>disconnected</source>
        <translation>terputus</translation>
    </message>
    <message>
        <source>connected</source>
        <translation>terhubung</translation>
    </message>
</context>
<context>
    <name>olv::DirectoryTreeWidget</name>
    <message>
        <source>No connections</source>
        <translation>Tidak ada koneksi</translation>
    </message>
    <message>
        <source>Server folders</source>
        <translation>Folder server</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Reconnect</source>
        <translation>Sambung ulang</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Putuskan</translation>
    </message>
</context>
<context>
    <name>olv::ExplorerPage</name>
    <message>
        <source>The authenticity of %1:%2 can&apos;t be established.
Its %3 key fingerprint is:
%4

Trust this key and connect?</source>
        <translation>Keaslian %1:%2 tidak dapat dipastikan.
Sidik jari kunci %3-nya:
%4

Percayai kunci ini dan hubungkan?</translation>
    </message>
    <message>
        <source>Unknown host key</source>
        <translation>Kunci host tidak dikenal</translation>
    </message>
    <message>
        <source>Trust and connect</source>
        <translation>Percayai dan hubungkan</translation>
    </message>
</context>
<context>
    <name>olv::ExplorerTabBar</name>
    <message>
        <source>Close tab</source>
        <translation>Tutup tab</translation>
    </message>
    <message>
        <source>%1 (disconnected)</source>
        <translation>%1 (terputus)</translation>
    </message>
    <message>
        <source>Open tab</source>
        <translation>Buka tab</translation>
    </message>
    <message>
        <source>disconnected</source>
        <translation>terputus</translation>
    </message>
    <message>
        <source>New SFTP tab</source>
        <translation>Tab SFTP baru</translation>
    </message>
    <message>
        <source>Home</source>
        <translation>Beranda</translation>
    </message>
    <message>
        <source>Local › </source>
        <translation>Lokal › </translation>
    </message>
</context>
<context>
    <name>olv::FileListWidget</name>
    <message>
        <source>Back</source>
        <translation>Kembali</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>Maju</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Muat ulang</translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation>Folder Baru</translation>
    </message>
    <message>
        <source>Bookmark this folder</source>
        <translation>Markahi folder ini</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Empty directory</source>
        <translation>Direktori kosong</translation>
    </message>
    <message>
        <source>Paste (</source>
        <translation>Tempel (</translation>
    </message>
    <message>
        <source>Cannot list %1: %2</source>
        <translation>Tidak dapat menampilkan isi %1: %2</translation>
    </message>
    <message>
        <source>Copied: </source>
        <translation>Disalin: </translation>
    </message>
    <message>
        <source>Folder bookmarked</source>
        <translation>Folder dimarkahi</translation>
    </message>
    <message>
        <source>Folder name</source>
        <translation>Nama folder</translation>
    </message>
    <message>
        <source>Create</source>
        <translation>Buat</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Ganti nama</translation>
    </message>
    <message>
        <source>New name</source>
        <translation>Nama baru</translation>
    </message>
    <message>
        <source>Confirm Delete</source>
        <translation>Konfirmasi Hapus</translation>
    </message>
    <message>
        <source>Are you sure you want to delete &quot;%1&quot;?</source>
        <translation>Yakin ingin menghapus &quot;%1&quot;?</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Hapus</translation>
    </message>
    <message>
        <source>Failed to preview: </source>
        <translation>Gagal menampilkan pratinjau: </translation>
    </message>
    <message>
        <source>Up</source>
        <translation>Naik</translation>
    </message>
    <message>
        <source>Compare with…</source>
        <translation>Bandingkan dengan…</translation>
    </message>
    <message>
        <source>Hide hidden files</source>
        <translation>Sembunyikan file tersembunyi</translation>
    </message>
    <message>
        <source>%1 items</source>
        <translation>%1 item</translation>
    </message>
    <message>
        <source>Copied %1 items</source>
        <translation>%1 item disalin</translation>
    </message>
    <message>
        <source>Are you sure you want to delete these %1 items?</source>
        <translation>Yakin ingin menghapus %1 item ini?</translation>
    </message>
    <message>
        <source>Show hidden files</source>
        <translation>Tampilkan file tersembunyi</translation>
    </message>
    <message>
        <source>Changed on the server</source>
        <translation>Berubah di server</translation>
    </message>
    <message>
        <source>%1 changed on the server since you opened it. Replace it with your saved copy?</source>
        <translation>%1 telah berubah di server sejak Anda membukanya. Ganti dengan salinan yang Anda simpan?</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Ganti</translation>
    </message>
    <message>
        <source>Saved to the server: </source>
        <translation>Disimpan ke server: </translation>
    </message>
    <message>
        <source>Failed to save %1 to the server: %2</source>
        <translation>Gagal menyimpan %1 ke server: %2</translation>
    </message>
    <message>
        <source>Not saved to the server: %1 was kept</source>
        <translation>Tidak disimpan ke server: %1 dipertahankan</translation>
    </message>
    <message>
        <source>Failed to open: </source>
        <translation>Gagal membuka: </translation>
    </message>
</context>
<context>
    <name>olv::FilePreviewWidget</name>
    <message>
        <source>Preview not supported for this file type</source>
        <translation>Pratinjau tidak didukung untuk jenis file ini</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Tutup</translation>
    </message>
    <message>
        <source>Error: </source>
        <translation>Galat: </translation>
    </message>
    <message>
        <source>Failed to load text: </source>
        <translation>Gagal memuat teks: </translation>
    </message>
    <message>
        <source>Cannot show this image: %1</source>
        <translation>Tidak dapat menampilkan gambar ini: %1</translation>
    </message>
    <message>
        <source>Cannot show this PDF: %1</source>
        <translation>Tidak dapat menampilkan PDF ini: %1</translation>
    </message>
    <message>
        <source>The media file cannot be played</source>
        <translation>File media tidak dapat diputar</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Jeda</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Putar</translation>
    </message>
    <message>
        <source>Position</source>
        <translation>Posisi</translation>
    </message>
    <message>
        <source>Full screen</source>
        <translation>Layar penuh</translation>
    </message>
    <message>
        <source>%1, page %2 of %3</source>
        <translation>%1, halaman %2 dari %3</translation>
    </message>
    <message>
        <source>Cannot open file (%1)</source>
        <translation>Tidak dapat membuka file (%1)</translation>
    </message>
    <message>
        <source>The file is %1; text files above %2 are not previewed</source>
        <translation>Ukuran file %1; file teks di atas %2 tidak ditampilkan pratinjaunya</translation>
    </message>
    <message>
        <source>Cannot read file (%1)</source>
        <translation>Tidak dapat membaca file (%1)</translation>
    </message>
    <message>
        <source>The file grew above %1 while it was read</source>
        <translation>File membesar melebihi %1 saat dibaca</translation>
    </message>
    <message>
        <source>Invalid UTF-8 byte (at offset %1)</source>
        <translation>Byte UTF-8 tidak valid (pada posisi %1)</translation>
    </message>
</context>
<context>
    <name>olv::FilterField</name>
    <message>
        <source>Filter</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>Filter by name</source>
        <translation>Filter menurut nama</translation>
    </message>
    <message>
        <source>Clear filter</source>
        <translation>Kosongkan filter</translation>
    </message>
</context>
<context>
    <name>olv::LocalFileListWidget</name>
    <message>
        <source>Parent folder</source>
        <translation>Folder induk</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Muat ulang</translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation>Folder Baru</translation>
    </message>
    <message>
        <source>Bookmark this folder</source>
        <translation>Markahi folder ini</translation>
    </message>
    <message>
        <source>Folder bookmarked</source>
        <translation>Folder dimarkahi</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Coba lagi</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Empty folder</source>
        <translation>Folder kosong</translation>
    </message>
    <message>
        <source>Copy (</source>
        <translation>Salin (</translation>
    </message>
    <message>
        <source>Download (</source>
        <translation>Unduh (</translation>
    </message>
    <message>
        <source>Copied </source>
        <translation>Disalin </translation>
    </message>
    <message>
        <source> item(s) from Local</source>
        <translation> item dari Lokal</translation>
    </message>
    <message>
        <source> local file(s)</source>
        <translation> file lokal</translation>
    </message>
    <message>
        <source>Confirm Delete</source>
        <translation>Konfirmasi Hapus</translation>
    </message>
    <message>
        <source>Are you sure you want to delete &quot;%1&quot;? This will also delete all sub-files if it is a folder.</source>
        <translation>Yakin ingin menghapus &quot;%1&quot;? Jika ini folder, semua isinya juga akan dihapus.</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Hapus</translation>
    </message>
    <message>
        <source>Delete %1 items</source>
        <translation>Hapus %1 item</translation>
    </message>
    <message>
        <source>Are you sure you want to delete these %1 items? This will also delete all sub-files inside folders.</source>
        <translation>Yakin ingin menghapus %1 item ini? Semua isi folder di dalamnya juga akan dihapus.</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Ganti nama</translation>
    </message>
    <message>
        <source>New name</source>
        <translation>Nama baru</translation>
    </message>
    <message>
        <source>Folder name</source>
        <translation>Nama folder</translation>
    </message>
    <message>
        <source>Create</source>
        <translation>Buat</translation>
    </message>
    <message>
        <source>Compare with…</source>
        <translation>Bandingkan dengan…</translation>
    </message>
    <message>
        <source>Hide hidden files</source>
        <translation>Sembunyikan file tersembunyi</translation>
    </message>
    <message>
        <source>Show hidden files</source>
        <translation>Tampilkan file tersembunyi</translation>
    </message>
    <message>
        <source>Failed to open: </source>
        <translation>Gagal membuka: </translation>
    </message>
</context>
<context>
    <name>olv::PathField</name>
    <message>
        <source>Click or press Ctrl+L to type a folder</source>
        <translation>Klik atau tekan Ctrl+L untuk mengetik folder</translation>
    </message>
    <message>
        <source>Folder path</source>
        <translation>Jalur folder</translation>
    </message>
</context>
<context>
    <name>olv::PermissionsDialog</name>
    <message>
        <source>Permissions of &quot;%1&quot;</source>
        <translation>Izin &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Terapkan</translation>
    </message>
    <message>
        <source>Owner: %1    Group: %2</source>
        <translation>Pemilik: %1    Grup: %2</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>tidak diketahui</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>Baca</translation>
    </message>
    <message>
        <source>Write</source>
        <translation>Tulis</translation>
    </message>
    <message>
        <source>Execute</source>
        <translation>Eksekusi</translation>
    </message>
    <message>
        <source>Owner</source>
        <translation>Pemilik</translation>
    </message>
    <message>
        <source>Group</source>
        <translation>Grup</translation>
    </message>
    <message>
        <source>Others</source>
        <translation>Lainnya</translation>
    </message>
    <message>
        <source>Octal</source>
        <translation>Oktal</translation>
    </message>
    <message>
        <source>Apply to everything inside</source>
        <translation>Terapkan ke semua isinya</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Mode of the files inside</source>
        <translation>Mode file di dalamnya</translation>
    </message>
    <message>
        <source>Folders</source>
        <translation>Folder</translation>
    </message>
    <message>
        <source>Mode of the folders inside</source>
        <translation>Mode folder di dalamnya</translation>
    </message>
</context>
<context>
    <name>olv::RemoteEditor</name>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>Tidak dapat menulis %1: %2</translation>
    </message>
</context>
<context>
    <name>olv::SftpAboutDialog</name>
    <message>
        <source>Tutup / Close</source>
        <translation>Tutup</translation>
    </message>
    <message>
        <source>Tutup</source>
        <translation>Tutup</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Tutup</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Tentang</translation>
    </message>
    <message>
        <source>Terimakasih telah memilih SFTP Olvaran</source>
        <translation>Terimakasih telah memilih SFTP Olvaran</translation>
    </message>
    <message>
        <source>Thank you for choosing SFTP Olvaran</source>
        <translation>Terimakasih telah memilih SFTP Olvaran</translation>
    </message>
    <message>
        <source>Aplikasi ini dirancang untuk memberikan pengalaman manajemen file SFTP yang modern, cepat, dan aman.</source>
        <translation>Aplikasi ini dirancang untuk memberikan pengalaman manajemen file SFTP yang modern, cepat, dan aman.</translation>
    </message>
    <message>
        <source>This app is designed to provide a modern, fast, and secure SFTP file management experience.</source>
        <translation>Aplikasi ini dirancang untuk memberikan pengalaman manajemen file SFTP yang modern, cepat, dan aman.</translation>
    </message>
    <message>
        <source>Pakai software nya lalu bayar se maunya, minimal 1 rupiah</source>
        <translation>Pakai software nya lalu bayar se maunya, minimal 1 rupiah</translation>
    </message>
    <message>
        <source>Use the software then pay as you wish, minimum 1 rupiah</source>
        <translation>Pakai software nya lalu bayar se maunya, minimal 1 rupiah</translation>
    </message>
    <message>
        <source>Salam dari Rostavel</source>
        <translation>Salam dari Rostavel</translation>
    </message>
    <message>
        <source>Barakallahu fikum (God bless you)</source>
        <translation>Barakallahu fikum (Semoga Allah memberkahi Anda)</translation>
    </message>
    <message>
        <source>Versi %1 • 9 Maret 2026</source>
        <translation>Versi %1 • 9 Maret 2026</translation>
    </message>
    <message>
        <source>Gagal membuka link / Failed to open link</source>
        <translation>Gagal membuka tautan</translation>
    </message>
</context>
<context>
    <name>olv::SshConfigHostsWidget</name>
    <message>
        <source>SSH config hosts</source>
        <translation>Host konfigurasi SSH</translation>
    </message>
    <message>
        <source>SSH config</source>
        <translation>Konfigurasi SSH</translation>
    </message>
</context>
<context>
    <name>olv::TransferListModel</name>
    <message>
        <source>Waiting</source>
        <translation>Menunggu</translation>
    </message>
    <message>
        <source>Running</source>
        <translation>Berjalan</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>Dijeda</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Selesai</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Gagal</translation>
    </message>
    <message>
        <source>%1/s</source>
        <translation>%1/dtk</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 dari %2</translation>
    </message>
    <message>
        <source>%1 left</source>
        <translation>sisa %1</translation>
    </message>
    <message>
        <source>file %1 of %2</source>
        <translation>file %1 dari %2</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Galat tidak dikenal</translation>
    </message>
</context>
<context>
    <name>olv::TransferManagerWidget</name>
    <message>
        <source>Ask</source>
        <translation>Tanya</translation>
    </message>
    <message>
        <source>Overwrite</source>
        <translation>Timpa</translation>
    </message>
    <message>
        <source>Overwrite if newer</source>
        <translation>Timpa jika lebih baru</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>Lewati</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Ganti nama</translation>
    </message>
    <message>
        <source>Waiting…</source>
        <translation>Menunggu…</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Coba lagi</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Batal</translation>
    </message>
    <message>
        <source>Transfers</source>
        <translation>Transfer</translation>
    </message>
    <message>
        <source>No transfers</source>
        <translation>Tidak ada transfer</translation>
    </message>
    <message>
        <source>Transfer tasks</source>
        <translation>Tugas transfer</translation>
    </message>
    <message>
        <source>Show or hide the transfer list</source>
        <translation>Tampilkan atau sembunyikan daftar transfer</translation>
    </message>
    <message>
        <source>Speed of all running transfers</source>
        <translation>Kecepatan semua transfer yang berjalan</translation>
    </message>
    <message>
        <source>When a file exists</source>
        <translation>Jika file sudah ada</translation>
    </message>
    <message>
        <source>What a copy does when a file of the same name is already there</source>
        <translation>Yang dilakukan salinan jika file dengan nama yang sama sudah ada</translation>
    </message>
    <message>
        <source>Bg Permission</source>
        <translation>Izin Latar</translation>
    </message>
    <message>
        <source>Grant background &amp; notification permission</source>
        <translation>Berikan izin latar belakang &amp; notifikasi</translation>
    </message>
    <message>
        <source>Clear done</source>
        <translation>Bersihkan yang selesai</translation>
    </message>
    <message>
        <source>Transfers  (%1 total)</source>
        <translation>Transfer  (total %1)</translation>
    </message>
    <message>
        <source>%1 running</source>
        <translation>%1 berjalan</translation>
    </message>
    <message>
        <source>%1 waiting</source>
        <translation>%1 menunggu</translation>
    </message>
    <message>
        <source>When a file exists: %1</source>
        <translation>Jika file sudah ada: %1</translation>
    </message>
    <message>
        <source>Expanded</source>
        <translation>Diperluas</translation>
    </message>
    <message>
        <source>Collapsed</source>
        <translation>Diciutkan</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Lanjutkan</translation>
    </message>
    <message>
        <source>Keep modification times</source>
        <translation>Pertahankan waktu modifikasi</translation>
    </message>
    <message>
        <source>Copies get the modification time of their source</source>
        <translation>Salinan mendapat waktu modifikasi dari sumbernya</translation>
    </message>
</context>
</TS>
