<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>AgentRelay</name>
    <message>
        <source>Could not make a socket pair for the SSH agent: %1</source>
        <translation>Could not make a socket pair for the SSH agent: %1</translation>
    </message>
    <message>
        <source>no agent socket is set (SSH_AUTH_SOCK)</source>
        <translation>no agent socket is set (SSH_AUTH_SOCK)</translation>
    </message>
    <message>
        <source>the agent closed the connection</source>
        <translation>the agent closed the connection</translation>
    </message>
    <message>
        <source>the agent&apos;s answer is not the agent protocol</source>
        <translation>the agent&apos;s answer is not the agent protocol</translation>
    </message>
    <message>
        <source>Could not use the SSH agent at %1: %2</source>
        <translation>Could not use the SSH agent at %1: %2</translation>
    </message>
</context>
<context>
    <name>ArchiveOps</name>
    <message>
        <source>Unsupported archive format: </source>
        <translation>Unsupported archive format: </translation>
    </message>
    <message>
        <source>Stopped because the program is quitting</source>
        <translation>Stopped because the program is quitting</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>unknown error</translation>
    </message>
    <message>
        <source>Cannot add </source>
        <translation>Cannot add </translation>
    </message>
    <message>
        <source>Cannot open &apos;%1&apos;: %2</source>
        <translation>Cannot open &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>Cannot read &apos;%1&apos;: %2</source>
        <translation>Cannot read &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>Cannot create &apos;%1&apos;: %2</source>
        <translation>Cannot create &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>Cannot write &apos;%1&apos;</source>
        <translation>Cannot write &apos;%1&apos;</translation>
    </message>
    <message>
        <source>Cannot open &apos;%1&apos;: No such file or directory</source>
        <translation>Cannot open &apos;%1&apos;: No such file or directory</translation>
    </message>
    <message>
        <source>Cannot write &apos;%1&apos;: %2</source>
        <translation>Cannot write &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>create folder</source>
        <translation>create folder</translation>
    </message>
    <message>
        <source>open</source>
        <translation>open</translation>
    </message>
    <message>
        <source>Cannot read &apos;%1&apos;</source>
        <translation>Cannot read &apos;%1&apos;</translation>
    </message>
</context>
<context>
    <name>BookmarkSection</name>
    <message>
        <source>Bookmarks</source>
        <translation>Bookmarks</translation>
    </message>
    <message>
        <source>BOOKMARKS</source>
        <translation>BOOKMARKS</translation>
    </message>
</context>
<context>
    <name>BookmarksPopup</name>
    <message>
        <source>Bookmarks</source>
        <translation>Bookmarks</translation>
    </message>
    <message>
        <source>No bookmarks yet</source>
        <translation>No bookmarks yet</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>ChannelBridge</name>
    <message>
        <source>Could not make a socket pair for the jump host&apos;s channel: %1</source>
        <translation>Could not make a socket pair for the jump host&apos;s channel: %1</translation>
    </message>
</context>
<context>
    <name>ColumnHeader</name>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>Modified</source>
        <translation>Modified</translation>
    </message>
    <message>
        <source>Perms</source>
        <translation>Perms</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>Try &apos;%1 --help&apos;.</source>
        <translation>Try &apos;%1 --help&apos;.</translation>
    </message>
    <message>
        <source>Unknown option: %1</source>
        <translation>Unknown option: %1</translation>
    </message>
    <message>
        <source>One link at a time, not %1: %2</source>
        <translation>One link at a time, not %1: %2</translation>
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
        <translation>Usage: %1 [options] [sftp://[user@]host[:port][/path]]

SFTP Olvaran, a file manager for SSH servers.

With an sftp:// link it opens that folder: on the saved connection
with the same host, port and user it connects at once; otherwise the
connection dialog opens with the link&apos;s server filled in.

Options:
  -h, --help     Show this help and exit.
  -v, --version  Show the version and exit.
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
        <translation>Choose a local folder…</translation>
    </message>
    <message>
        <source>Choose a folder on %1…</source>
        <translation>Choose a folder on %1…</translation>
    </message>
</context>
<context>
    <name>ExplorerBloc</name>
    <message>
        <source>Connection to %1 lost: %2</source>
        <translation>Connection to %1 lost: %2</translation>
    </message>
    <message>
        <source>Reconnection failed: </source>
        <translation>Reconnection failed: </translation>
    </message>
    <message>
        <source>Cannot list %1: %2</source>
        <translation>Cannot list %1: %2</translation>
    </message>
    <message>
        <source>Connection failed: </source>
        <translation>Connection failed: </translation>
    </message>
    <message>
        <source>Could not save the connection: </source>
        <translation>Could not save the connection: </translation>
    </message>
    <message>
        <source>Cannot move a folder into itself or its subdirectories.</source>
        <translation>Cannot move a folder into itself or its subdirectories.</translation>
    </message>
    <message>
        <source>Failed to move: </source>
        <translation>Failed to move: </translation>
    </message>
    <message>
        <source>Failed to rename: </source>
        <translation>Failed to rename: </translation>
    </message>
    <message>
        <source>Failed to delete </source>
        <translation>Failed to delete </translation>
    </message>
    <message>
        <source>Failed to delete: </source>
        <translation>Failed to delete: </translation>
    </message>
    <message>
        <source>Failed to create directory: </source>
        <translation>Failed to create directory: </translation>
    </message>
    <message>
        <source>Compressing files...</source>
        <translation>Compressing files...</translation>
    </message>
    <message>
        <source>Nothing to compress</source>
        <translation>Nothing to compress</translation>
    </message>
    <message>
        <source>Compression failed: </source>
        <translation>Compression failed: </translation>
    </message>
    <message>
        <source>Extracting archive...</source>
        <translation>Extracting archive...</translation>
    </message>
    <message>
        <source>Extraction failed: </source>
        <translation>Extraction failed: </translation>
    </message>
    <message>
        <source>Failed to change permissions of %1: %2</source>
        <translation>Failed to change permissions of %1: %2</translation>
    </message>
    <message>
        <source>Failed to change permissions: </source>
        <translation>Failed to change permissions: </translation>
    </message>
    <message>
        <source>Cannot disconnect: File transfers are still in progress for this server.</source>
        <translation>Cannot disconnect: File transfers are still in progress for this server.</translation>
    </message>
    <message>
        <source>Cannot reconnect: File transfers are still in progress for this server.</source>
        <translation>Cannot reconnect: File transfers are still in progress for this server.</translation>
    </message>
</context>
<context>
    <name>FileIo</name>
    <message>
        <source>Cannot list</source>
        <translation>Cannot list</translation>
    </message>
    <message>
        <source>Cannot read the size of</source>
        <translation>Cannot read the size of</translation>
    </message>
    <message>
        <source>Cannot read</source>
        <translation>Cannot read</translation>
    </message>
    <message>
        <source>Cannot read the link</source>
        <translation>Cannot read the link</translation>
    </message>
    <message>
        <source>Cannot follow the links of</source>
        <translation>Cannot follow the links of</translation>
    </message>
    <message>
        <source>Cannot replace</source>
        <translation>Cannot replace</translation>
    </message>
    <message>
        <source>Cannot set the permissions of</source>
        <translation>Cannot set the permissions of</translation>
    </message>
    <message>
        <source>Cannot set the modification time of</source>
        <translation>Cannot set the modification time of</translation>
    </message>
    <message>
        <source>Cannot open</source>
        <translation>Cannot open</translation>
    </message>
    <message>
        <source>Cannot write</source>
        <translation>Cannot write</translation>
    </message>
</context>
<context>
    <name>FolderCompare</name>
    <message>
        <source>Cannot read</source>
        <translation>Cannot read</translation>
    </message>
</context>
<context>
    <name>FolderSync</name>
    <message>
        <source>Two local folders cannot be synchronised here</source>
        <translation>Two local folders cannot be synchronised here</translation>
    </message>
</context>
<context>
    <name>HostKeyUnknownError</name>
    <message>
        <source>The host key of %1:%2 is not on record. The server presents the %3 key %4: check it with the server&apos;s administrator before trusting it.</source>
        <translation>The host key of %1:%2 is not on record. The server presents the %3 key %4: check it with the server&apos;s administrator before trusting it.</translation>
    </message>
</context>
<context>
    <name>ImageView</name>
    <message>
        <source>Image</source>
        <translation>Image</translation>
    </message>
    <message>
        <source>%1, %2 × %3 pixels</source>
        <translation>%1, %2 × %3 pixels</translation>
    </message>
</context>
<context>
    <name>KnownHosts</name>
    <message>
        <source>Could not write the known hosts file %1: %2</source>
        <translation>Could not write the known hosts file %1: %2</translation>
    </message>
    <message>
        <source>Another host key was recorded for %1 in %2 meanwhile; the key was not added. Connect again to compare the keys.</source>
        <translation>Another host key was recorded for %1 in %2 meanwhile; the key was not added. Connect again to compare the keys.</translation>
    </message>
    <message>
        <source>Could not read the known hosts file %1: %2</source>
        <translation>Could not read the known hosts file %1: %2</translation>
    </message>
</context>
<context>
    <name>LocalFs</name>
    <message>
        <source>open folder</source>
        <translation>open folder</translation>
    </message>
    <message>
        <source>Cannot %1 &apos;%2&apos;: %3</source>
        <translation>Cannot %1 &apos;%2&apos;: %3</translation>
    </message>
    <message>
        <source>Cannot rename &apos;%1&apos; to &apos;%2&apos;: %3</source>
        <translation>Cannot rename &apos;%1&apos; to &apos;%2&apos;: %3</translation>
    </message>
    <message>
        <source>create folder</source>
        <translation>create folder</translation>
    </message>
</context>
<context>
    <name>OpenLocalCopy</name>
    <message>
        <source>Cannot start the editor &quot;%1&quot;</source>
        <translation>Cannot start the editor &quot;%1&quot;</translation>
    </message>
    <message>
        <source>No application opens %1</source>
        <translation>No application opens %1</translation>
    </message>
</context>
<context>
    <name>PermissionWalk</name>
    <message>
        <source>change the permissions of</source>
        <translation>change the permissions of</translation>
    </message>
</context>
<context>
    <name>PreviewCard</name>
    <message>
        <source>Downloading for preview...</source>
        <translation>Downloading for preview...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>%1 received</source>
        <translation>%1 received</translation>
    </message>
</context>
<context>
    <name>PrivateKeys</name>
    <message>
        <source>Unsupported key type: </source>
        <translation>Unsupported key type: </translation>
    </message>
    <message>
        <source>Could not read the private key: wrong passphrase or damaged key</source>
        <translation>Could not read the private key: wrong passphrase or damaged key</translation>
    </message>
    <message>
        <source>Could not read the private key: it is damaged or needs a passphrase</source>
        <translation>Could not read the private key: it is damaged or needs a passphrase</translation>
    </message>
    <message>
        <source>No private key found in the key file</source>
        <translation>No private key found in the key file</translation>
    </message>
</context>
<context>
    <name>ProcessingOverlay</name>
    <message>
        <source>Working</source>
        <translation>Working</translation>
    </message>
</context>
<context>
    <name>ProxyCommand</name>
    <message>
        <source>Could not make a socket pair for the proxy command: %1</source>
        <translation>Could not make a socket pair for the proxy command: %1</translation>
    </message>
    <message>
        <source>Could not start the proxy command &quot;%1&quot;: %2</source>
        <translation>Could not start the proxy command &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>(it was killed)</source>
        <translation>(it was killed)</translation>
    </message>
    <message>
        <source>exit status %1%2</source>
        <translation>exit status %1%2</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>The file could not be written</source>
        <translation>The file could not be written</translation>
    </message>
    <message>
        <source>The file was not found</source>
        <translation>The file was not found</translation>
    </message>
    <message>
        <source>The file is not a valid PDF document</source>
        <translation>The file is not a valid PDF document</translation>
    </message>
    <message>
        <source>The document is protected by a password</source>
        <translation>The document is protected by a password</translation>
    </message>
    <message>
        <source>The document&apos;s security scheme is not supported</source>
        <translation>The document&apos;s security scheme is not supported</translation>
    </message>
    <message>
        <source>The document could not be opened</source>
        <translation>The document could not be opened</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>RecordJson</name>
    <message>
        <source>Invalid connection record: &quot;%1&quot; must be a string</source>
        <translation>Invalid connection record: &quot;%1&quot; must be a string</translation>
    </message>
    <message>
        <source>Invalid connection record: &quot;%1&quot; must be a string or null</source>
        <translation>Invalid connection record: &quot;%1&quot; must be a string or null</translation>
    </message>
    <message>
        <source>Invalid connection record: not an object</source>
        <translation>Invalid connection record: not an object</translation>
    </message>
    <message>
        <source>Invalid connection record: &quot;port&quot; must be an integer</source>
        <translation>Invalid connection record: &quot;port&quot; must be an integer</translation>
    </message>
    <message>
        <source>Invalid connection record: &quot;authMethod&quot; must be an integer</source>
        <translation>Invalid connection record: &quot;authMethod&quot; must be an integer</translation>
    </message>
    <message>
        <source>Invalid connection record: unknown authMethod %1</source>
        <translation>Invalid connection record: unknown authMethod %1</translation>
    </message>
    <message>
        <source>Invalid bookmark: not an object</source>
        <translation>Invalid bookmark: not an object</translation>
    </message>
    <message>
        <source>Invalid bookmark: &quot;%1&quot; must be a string</source>
        <translation>Invalid bookmark: &quot;%1&quot; must be a string</translation>
    </message>
</context>
<context>
    <name>SavedConnectionsView</name>
    <message>
        <source>Saved connections</source>
        <translation>Saved connections</translation>
    </message>
    <message>
        <source>Edit…</source>
        <translation>Edit…</translation>
    </message>
    <message>
        <source>Remove from list</source>
        <translation>Remove from list</translation>
    </message>
</context>
<context>
    <name>ServerChip</name>
    <message>
        <source>connected</source>
        <translation>connected</translation>
    </message>
    <message>
        <source>Disconnect %1</source>
        <translation>Disconnect %1</translation>
    </message>
    <message>
        <source>disconnected</source>
        <translation>disconnected</translation>
    </message>
    <message>
        <source>%1: disconnected (%2)</source>
        <translation>%1: disconnected (%2)</translation>
    </message>
</context>
<context>
    <name>SftpClient</name>
    <message>
        <source>SFTP session closed</source>
        <translation>SFTP session closed</translation>
    </message>
    <message>
        <source>SFTP channel closed</source>
        <translation>SFTP channel closed</translation>
    </message>
    <message>
        <source>SFTP channel is not open</source>
        <translation>SFTP channel is not open</translation>
    </message>
    <message>
        <source>This connection cannot open another SFTP channel</source>
        <translation>This connection cannot open another SFTP channel</translation>
    </message>
    <message>
        <source>a request</source>
        <translation>a request</translation>
    </message>
    <message>
        <source>The server did not answer %1 within %2 s</source>
        <translation>The server did not answer %1 within %2 s</translation>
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
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>The listing of %1 has more than %2 entries; it was stopped</source>
        <translation>The listing of %1 has more than %2 entries; it was stopped</translation>
    </message>
    <message>
        <source>The names in the listing of %1 take more than %2; it was stopped</source>
        <translation>The names in the listing of %1 take more than %2; it was stopped</translation>
    </message>
</context>
<context>
    <name>SftpLink</name>
    <message>
        <source>&quot;%1&quot; is not an sftp:// link</source>
        <translation>&quot;%1&quot; is not an sftp:// link</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a valid link: %2</source>
        <translation>&quot;%1&quot; is not a valid link: %2</translation>
    </message>
    <message>
        <source>The link &quot;%1&quot; names no server</source>
        <translation>The link &quot;%1&quot; names no server</translation>
    </message>
    <message>
        <source>The link &quot;%1&quot; names no valid port</source>
        <translation>The link &quot;%1&quot; names no valid port</translation>
    </message>
</context>
<context>
    <name>SftpProtocol</name>
    <message>
        <source>Unknown status code %1</source>
        <translation>Unknown status code %1</translation>
    </message>
</context>
<context>
    <name>SftpService</name>
    <message>
        <source>Write to a closed remote file</source>
        <translation>Write to a closed remote file</translation>
    </message>
    <message>
        <source>The server kept %1 of the %2 bytes written to %3</source>
        <translation>The server kept %1 of the %2 bytes written to %3</translation>
    </message>
    <message>
        <source>The server does not offer a replacing rename</source>
        <translation>The server does not offer a replacing rename</translation>
    </message>
</context>
<context>
    <name>Sidebar</name>
    <message>
        <source>SAVED</source>
        <translation>SAVED</translation>
    </message>
    <message>
        <source>SERVERS</source>
        <translation>SERVERS</translation>
    </message>
</context>
<context>
    <name>SidebarSplitter</name>
    <message>
        <source>Resize sidebar</source>
        <translation>Resize sidebar</translation>
    </message>
</context>
<context>
    <name>SshClientService</name>
    <message>
        <source>No SSH session for server </source>
        <translation>No SSH session for server </translation>
    </message>
    <message>
        <source>The SFTP channel to the server ended and a new one could not be opened (%1). Reconnect to the server.</source>
        <translation>The SFTP channel to the server ended and a new one could not be opened (%1). Reconnect to the server.</translation>
    </message>
    <message>
        <source>Killed by signal </source>
        <translation>Killed by signal </translation>
    </message>
    <message>
        <source>Command failed (exit null): </source>
        <translation>Command failed (exit null): </translation>
    </message>
    <message>
        <source>Command failed (exit %1): %2</source>
        <translation>Command failed (exit %1): %2</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Unknown error</translation>
    </message>
</context>
<context>
    <name>SshConfig</name>
    <message>
        <source>%1 line %2: %3</source>
        <translation>%1 line %2: %3</translation>
    </message>
    <message>
        <source>unterminated quote</source>
        <translation>unterminated quote</translation>
    </message>
    <message>
        <source>%1 ends in an unfinished %-token: %2</source>
        <translation>%1 ends in an unfinished %-token: %2</translation>
    </message>
    <message>
        <source>%1 uses the token %%2, which is not supported there: %3</source>
        <translation>%1 uses the token %%2, which is not supported there: %3</translation>
    </message>
    <message>
        <source>%1: could not be read (%2)</source>
        <translation>%1: could not be read (%2)</translation>
    </message>
    <message>
        <source>%1 line %2: %3; the line is ignored</source>
        <translation>%1 line %2: %3; the line is ignored</translation>
    </message>
    <message>
        <source>%1 line %2: Host without a pattern; its block matches no host</source>
        <translation>%1 line %2: Host without a pattern; its block matches no host</translation>
    </message>
    <message>
        <source>%1 line %2: Match blocks are not supported; the lines up to the next Host or Match line are skipped</source>
        <translation>%1 line %2: Match blocks are not supported; the lines up to the next Host or Match line are skipped</translation>
    </message>
    <message>
        <source>%1 line %2: Include nested too deeply; not followed</source>
        <translation>%1 line %2: Include nested too deeply; not followed</translation>
    </message>
    <message>
        <source>%1 line %2: Include without a file</source>
        <translation>%1 line %2: Include without a file</translation>
    </message>
    <message>
        <source>%1 line %2: Include %3 names no file</source>
        <translation>%1 line %2: Include %3 names no file</translation>
    </message>
    <message>
        <source>%1 line %2: %3 could not be read (%4)</source>
        <translation>%1 line %2: %3 could not be read (%4)</translation>
    </message>
    <message>
        <source>%1 needs a value</source>
        <translation>%1 needs a value</translation>
    </message>
    <message>
        <source>Port must be a number from 1 to 65535, not &quot;%1&quot;</source>
        <translation>Port must be a number from 1 to 65535, not &quot;%1&quot;</translation>
    </message>
    <message>
        <source>IdentitiesOnly must be yes or no</source>
        <translation>IdentitiesOnly must be yes or no</translation>
    </message>
    <message>
        <source>ProxyCommand needs a command</source>
        <translation>ProxyCommand needs a command</translation>
    </message>
    <message>
        <source>%1 must be a time in seconds (or with s, m, h), not &quot;%2&quot;</source>
        <translation>%1 must be a time in seconds (or with s, m, h), not &quot;%2&quot;</translation>
    </message>
    <message>
        <source>ServerAliveCountMax must be a whole number, not &quot;%1&quot;</source>
        <translation>ServerAliveCountMax must be a whole number, not &quot;%1&quot;</translation>
    </message>
</context>
<context>
    <name>SshLink</name>
    <message>
        <source>The proxy command &quot;%1&quot;%2 said: %3</source>
        <translation>The proxy command &quot;%1&quot;%2 said: %3</translation>
    </message>
    <message>
        <source>The connection of the jump host %1 ended: %2</source>
        <translation>The connection of the jump host %1 ended: %2</translation>
    </message>
    <message>
        <source>Could not reach the jump host %1: %2</source>
        <translation>Could not reach the jump host %1: %2</translation>
    </message>
</context>
<context>
    <name>SshRoute</name>
    <message>
        <source>HostName of %1</source>
        <translation>HostName of %1</translation>
    </message>
    <message>
        <source>IdentityFile of %1</source>
        <translation>IdentityFile of %1</translation>
    </message>
    <message>
        <source>IdentityAgent of %1</source>
        <translation>IdentityAgent of %1</translation>
    </message>
    <message>
        <source>More than %1 jump hosts on the way to %2: the ProxyJump settings of %3 lead in a circle</source>
        <translation>More than %1 jump hosts on the way to %2: the ProxyJump settings of %3 lead in a circle</translation>
    </message>
    <message>
        <source>ProxyJump of %1 in %2</source>
        <translation>ProxyJump of %1 in %2</translation>
    </message>
    <message>
        <source>ProxyCommand of %1</source>
        <translation>ProxyCommand of %1</translation>
    </message>
    <message>
        <source>ProxyCommand of %1 in %2</source>
        <translation>ProxyCommand of %1 in %2</translation>
    </message>
    <message>
        <source>Jump host &quot;%1&quot;: %2</source>
        <translation>Jump host &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>Jump hosts &quot;%1&quot;: an empty entry between commas</source>
        <translation>Jump hosts &quot;%1&quot;: an empty entry between commas</translation>
    </message>
    <message>
        <source>no user name before @</source>
        <translation>no user name before @</translation>
    </message>
    <message>
        <source>no ] after the address</source>
        <translation>no ] after the address</translation>
    </message>
    <message>
        <source>unexpected text after the address</source>
        <translation>unexpected text after the address</translation>
    </message>
    <message>
        <source>no host name</source>
        <translation>no host name</translation>
    </message>
    <message>
        <source>not a host name</source>
        <translation>not a host name</translation>
    </message>
    <message>
        <source>the port must be a number from 1 to 65535</source>
        <translation>the port must be a number from 1 to 65535</translation>
    </message>
</context>
<context>
    <name>SshSession</name>
    <message>
        <source>The server %1 did not finish the SSH handshake within %2 s</source>
        <translation>The server %1 did not finish the SSH handshake within %2 s</translation>
    </message>
    <message>
        <source>The server %1 did not accept or refuse the login within %2 s</source>
        <translation>The server %1 did not accept or refuse the login within %2 s</translation>
    </message>
    <message>
        <source>The server %1 did not start SFTP within %2 s</source>
        <translation>The server %1 did not start SFTP within %2 s</translation>
    </message>
    <message>
        <source>The server refused the password for %1</source>
        <translation>The server refused the password for %1</translation>
    </message>
    <message>
        <source>The server refused the key for %1</source>
        <translation>The server refused the key for %1</translation>
    </message>
    <message>
        <source>The server refused the login</source>
        <translation>The server refused the login</translation>
    </message>
    <message>
        <source>The server refused every method it offers (%1)</source>
        <translation>The server refused every method it offers (%1)</translation>
    </message>
    <message>
        <source>The connection to %1:%2 was closed while it was being opened</source>
        <translation>The connection to %1:%2 was closed while it was being opened</translation>
    </message>
    <message>
        <source>Could not connect to %1:%2 within %3 s</source>
        <translation>Could not connect to %1:%2 within %3 s</translation>
    </message>
    <message>
        <source>The server sent no host key</source>
        <translation>The server sent no host key</translation>
    </message>
    <message>
        <source>The host key of %1 has changed. The server now presents the %2 key %3, which does not match the key recorded in %4. The recorded key was kept: check the new fingerprint with the server&apos;s administrator, and if the change is expected remove the old entry from that file and connect again.</source>
        <translation>The host key of %1 has changed. The server now presents the %2 key %3, which does not match the key recorded in %4. The recorded key was kept: check the new fingerprint with the server&apos;s administrator, and if the change is expected remove the old entry from that file and connect again.</translation>
    </message>
    <message>
        <source>Could not read the host key</source>
        <translation>Could not read the host key</translation>
    </message>
    <message>
        <source>The host key of %1 is not on record in %2: connect to the server first.</source>
        <translation>The host key of %1 is not on record in %2: connect to the server first.</translation>
    </message>
    <message>
        <source>The SSH session was closed</source>
        <translation>The SSH session was closed</translation>
    </message>
    <message>
        <source>Private key file is missing or empty at </source>
        <translation>Private key file is missing or empty at </translation>
    </message>
    <message>
        <source>Could not create an SSH session</source>
        <translation>Could not create an SSH session</translation>
    </message>
    <message>
        <source>no SSH agent is running (SSH_AUTH_SOCK is not set)</source>
        <translation>no SSH agent is running (SSH_AUTH_SOCK is not set)</translation>
    </message>
    <message>
        <source>Authentication failed for %1@%2: %3</source>
        <translation>Authentication failed for %1@%2: %3</translation>
    </message>
    <message>
        <source>the agent&apos;s socket was not taken</source>
        <translation>the agent&apos;s socket was not taken</translation>
    </message>
    <message>
        <source>the SSH agent at %1 refused to sign (a confirmation denied, or a security key not touched?)</source>
        <translation>the SSH agent at %1 refused to sign (a confirmation denied, or a security key not touched?)</translation>
    </message>
    <message>
        <source>the SSH agent at %1 holds no keys</source>
        <translation>the SSH agent at %1 holds no keys</translation>
    </message>
    <message>
        <source>the SSH agent at %1 holds none of the keys named by IdentityFile (IdentitiesOnly is set)</source>
        <translation>the SSH agent at %1 holds none of the keys named by IdentityFile (IdentitiesOnly is set)</translation>
    </message>
    <message>
        <source>the server accepted none of the %1 keys of the SSH agent at %2</source>
        <translation>the server accepted none of the %1 keys of the SSH agent at %2</translation>
    </message>
    <message>
        <source>Authentication failed for %1@%2: the server asks for more than a password (&quot;%3&quot;)</source>
        <translation>Authentication failed for %1@%2: the server asks for more than a password (&quot;%3&quot;)</translation>
    </message>
    <message>
        <source>Could not create a channel</source>
        <translation>Could not create a channel</translation>
    </message>
    <message>
        <source>The server refused to run a command (it may allow file transfers only): </source>
        <translation>The server refused to run a command (it may allow file transfers only): </translation>
    </message>
    <message>
        <source>The server refused the %1 subsystem: %2</source>
        <translation>The server refused the %1 subsystem: %2</translation>
    </message>
    <message>
        <source>The jump host %1 did not open a connection to %2:%3: %4</source>
        <translation>The jump host %1 did not open a connection to %2:%3: %4</translation>
    </message>
    <message>
        <source>Connection to %1 lost: the server did not answer for %2 seconds</source>
        <translation>Connection to %1 lost: the server did not answer for %2 seconds</translation>
    </message>
    <message>
        <source>The SSH session to %1 was closed</source>
        <translation>The SSH session to %1 was closed</translation>
    </message>
</context>
<context>
    <name>StorageService</name>
    <message>
        <source>The connection %1 is no longer saved</source>
        <translation>The connection %1 is no longer saved</translation>
    </message>
    <message>
        <source>%1 is already saved as %2</source>
        <translation>%1 is already saved as %2</translation>
    </message>
    <message>
        <source>The backup is not valid JSON: </source>
        <translation>The backup is not valid JSON: </translation>
    </message>
    <message>
        <source>The backup is not a JSON object</source>
        <translation>The backup is not a JSON object</translation>
    </message>
    <message>
        <source>The backup&apos;s &quot;connections&quot; is not a list</source>
        <translation>The backup&apos;s &quot;connections&quot; is not a list</translation>
    </message>
    <message>
        <source>The backup&apos;s &quot;settings&quot; is not an object</source>
        <translation>The backup&apos;s &quot;settings&quot; is not an object</translation>
    </message>
    <message>
        <source>The backup&apos;s &quot;bookmarks&quot; is not a list of objects</source>
        <translation>The backup&apos;s &quot;bookmarks&quot; is not a list of objects</translation>
    </message>
</context>
<context>
    <name>TopToolbar</name>
    <message>
        <source>Hide Sidebar</source>
        <translation>Hide Sidebar</translation>
    </message>
    <message>
        <source>SFTP Olvaran</source>
        <translation>SFTP Olvaran</translation>
    </message>
    <message>
        <source>Theme: %1</source>
        <translation>Theme: %1</translation>
    </message>
    <message>
        <source>Backup Config</source>
        <translation>Backup Config</translation>
    </message>
    <message>
        <source>Restore Config</source>
        <translation>Restore Config</translation>
    </message>
    <message>
        <source>About</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>Show Sidebar</source>
        <translation>Show Sidebar</translation>
    </message>
    <message>
        <source>%1 Active</source>
        <translation>%1 Active</translation>
    </message>
</context>
<context>
    <name>TransferBloc</name>
    <message>
        <source>Reconnecting (%1/%2)…</source>
        <translation>Reconnecting (%1/%2)…</translation>
    </message>
    <message>
        <source>Connection lost at %1 (%2): reconnecting (%3/%4)</source>
        <translation>Connection lost at %1 (%2): reconnecting (%3/%4)</translation>
    </message>
    <message>
        <source>%1 left</source>
        <translation>%1 left</translation>
    </message>
    <message>
        <source>Cannot follow the links of %1: too many levels</source>
        <translation>Cannot follow the links of %1: too many levels</translation>
    </message>
    <message>
        <source>Cannot replace the folder %1 with a file</source>
        <translation>Cannot replace the folder %1 with a file</translation>
    </message>
    <message>
        <source>Started %1 again: its unfinished copy did not match the source</source>
        <translation>Started %1 again: its unfinished copy did not match the source</translation>
    </message>
    <message>
        <source>Resumed %1 at %2</source>
        <translation>Resumed %1 at %2</translation>
    </message>
    <message>
        <source>Cannot resume %1: its last bytes differ from the source&apos;s</source>
        <translation>Cannot resume %1: its last bytes differ from the source&apos;s</translation>
    </message>
    <message>
        <source>Could not keep the modification time of %1: %2</source>
        <translation>Could not keep the modification time of %1: %2</translation>
    </message>
</context>
<context>
    <name>TransferConnectionPool</name>
    <message>
        <source>The connection to %1:%2 was stopped while it was being opened</source>
        <translation>The connection to %1:%2 was stopped while it was being opened</translation>
    </message>
</context>
<context>
    <name>TransferPanelSplitter</name>
    <message>
        <source>Resize transfers</source>
        <translation>Resize transfers</translation>
    </message>
</context>
<context>
    <name>TreeWalk</name>
    <message>
        <source>Cannot list</source>
        <translation>Cannot list</translation>
    </message>
    <message>
        <source>Cancelled by user</source>
        <translation>Cancelled by user</translation>
    </message>
</context>
<context>
    <name>olv::BackupRestoreDialog</name>
    <message>
        <source>Restore Konfigurasi</source>
        <translation>Restore Configuration</translation>
    </message>
    <message>
        <source>Backup Konfigurasi</source>
        <translation>Back Up Configuration</translation>
    </message>
    <message>
        <source>Pilih file backup (.json) untuk memulihkan data koneksi, bookmark, dan pengaturan Anda.</source>
        <translation>Choose a backup file (.json) to restore your connections, bookmarks and settings.</translation>
    </message>
    <message>
        <source>Ekspor semua data koneksi, bookmark, dan pengaturan aplikasi ke dalam file JSON.</source>
        <translation>Export all connections, bookmarks and app settings to a JSON file.</translation>
    </message>
    <message>
        <source>Batal / Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Pilih File</source>
        <translation>Choose File</translation>
    </message>
    <message>
        <source>Simpan File</source>
        <translation>Save File</translation>
    </message>
    <message>
        <source>Save backup</source>
        <translation>Save backup</translation>
    </message>
    <message>
        <source>Backup berhasil disimpan!</source>
        <translation>Backup saved!</translation>
    </message>
    <message>
        <source>Gagal menyimpan backup: %1</source>
        <translation>Could not save the backup: %1</translation>
    </message>
    <message>
        <source>Choose a backup</source>
        <translation>Choose a backup</translation>
    </message>
    <message>
        <source>Gagal memulihkan: format file tidak valid</source>
        <translation>Could not restore: the file format is not valid</translation>
    </message>
    <message>
        <source>Konfigurasi berhasil dipulihkan!</source>
        <translation>Configuration restored!</translation>
    </message>
</context>
<context>
    <name>olv::CompareController</name>
    <message>
        <source>Cancelled</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>%1 copied</source>
        <translation>%1 copied</translation>
    </message>
    <message>
        <source>%1 deleted</source>
        <translation>%1 deleted</translation>
    </message>
    <message>
        <source>%1 failed</source>
        <translation>%1 failed</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>cancelled</translation>
    </message>
</context>
<context>
    <name>olv::CompareModel</name>
    <message>
        <source>Only left</source>
        <translation>Only left</translation>
    </message>
    <message>
        <source>Only right</source>
        <translation>Only right</translation>
    </message>
    <message>
        <source>Left newer</source>
        <translation>Left newer</translation>
    </message>
    <message>
        <source>Right newer</source>
        <translation>Right newer</translation>
    </message>
    <message>
        <source>Different size</source>
        <translation>Different size</translation>
    </message>
    <message>
        <source>Different content</source>
        <translation>Different content</translation>
    </message>
    <message>
        <source>Same</source>
        <translation>Same</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Difference</source>
        <translation>Difference</translation>
    </message>
    <message>
        <source>Left size</source>
        <translation>Left size</translation>
    </message>
    <message>
        <source>Left modified</source>
        <translation>Left modified</translation>
    </message>
    <message>
        <source>Right size</source>
        <translation>Right size</translation>
    </message>
    <message>
        <source>Right modified</source>
        <translation>Right modified</translation>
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
        <translation>%1 files</translation>
    </message>
    <message>
        <source>New folder on the right</source>
        <translation>New folder on the right</translation>
    </message>
    <message>
        <source>New folder on the left</source>
        <translation>New folder on the left</translation>
    </message>
    <message>
        <source>Copy to the right</source>
        <translation>Copy to the right</translation>
    </message>
    <message>
        <source>Copy to the left</source>
        <translation>Copy to the left</translation>
    </message>
    <message>
        <source>Delete on the right</source>
        <translation>Delete on the right</translation>
    </message>
    <message>
        <source>Delete on the left</source>
        <translation>Delete on the left</translation>
    </message>
    <message>
        <source>Comparing contents… %1 of %2</source>
        <translation>Comparing contents… %1 of %2</translation>
    </message>
    <message>
        <source>Listing… %1 entries</source>
        <translation>Listing… %1 entries</translation>
    </message>
    <message>
        <source>Synchronising… %1 of %2 files, %3 of %4</source>
        <translation>Synchronising… %1 of %2 files, %3 of %4</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Compare folders</source>
        <translation>Compare folders</translation>
    </message>
    <message>
        <source>Left: %1    Right: %2</source>
        <translation>Left: %1    Right: %2</translation>
    </message>
    <message>
        <source>Compare contents</source>
        <translation>Compare contents</translation>
    </message>
    <message>
        <source>Also compare the SHA-256 of files whose size and time match</source>
        <translation>Also compare the SHA-256 of files whose size and time match</translation>
    </message>
    <message>
        <source>Compare again</source>
        <translation>Compare again</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Show:</source>
        <translation>Show:</translation>
    </message>
    <message>
        <source>Show the rows of this kind</source>
        <translation>Show the rows of this kind</translation>
    </message>
    <message>
        <source>Differences</source>
        <translation>Differences</translation>
    </message>
    <message>
        <source>Direction</source>
        <translation>Direction</translation>
    </message>
    <message>
        <source>Left → right</source>
        <translation>Left → right</translation>
    </message>
    <message>
        <source>Right → left</source>
        <translation>Right → left</translation>
    </message>
    <message>
        <source>Both ways (newer wins)</source>
        <translation>Both ways (newer wins)</translation>
    </message>
    <message>
        <source>Delete what is not in the source</source>
        <translation>Delete what is not in the source</translation>
    </message>
    <message>
        <source>Synchronise…</source>
        <translation>Synchronise…</translation>
    </message>
    <message>
        <source>Synchronisation preview</source>
        <translation>Synchronisation preview</translation>
    </message>
    <message>
        <source>Actions</source>
        <translation>Actions</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Left → right: %1, %2</source>
        <translation>Left → right: %1, %2</translation>
    </message>
    <message>
        <source>Right → left: %1, %2</source>
        <translation>Right → left: %1, %2</translation>
    </message>
    <message>
        <source>To delete: 1 entry</source>
        <translation>To delete: 1 entry</translation>
    </message>
    <message>
        <source>To delete: %1 entries</source>
        <translation>To delete: %1 entries</translation>
    </message>
    <message>
        <source>Left alone (same time, different size): %1</source>
        <translation>Left alone (same time, different size): %1</translation>
    </message>
    <message>
        <source>Nothing to do.</source>
        <translation>Nothing to do.</translation>
    </message>
    <message>
        <source>Comparing…</source>
        <translation>Comparing…</translation>
    </message>
    <message>
        <source>Synchronising…</source>
        <translation>Synchronising…</translation>
    </message>
    <message>
        <source>No differences</source>
        <translation>No differences</translation>
    </message>
    <message>
        <source>1 difference</source>
        <translation>1 difference</translation>
    </message>
    <message>
        <source>%1 differences</source>
        <translation>%1 differences</translation>
    </message>
    <message>
        <source>Synchronised: %1</source>
        <translation>Synchronised: %1</translation>
    </message>
    <message>
        <source>%1 to delete</source>
        <translation>%1 to delete</translation>
    </message>
</context>
<context>
    <name>olv::ConflictDialog</name>
    <message>
        <source>modified %1</source>
        <translation>modified %1</translation>
    </message>
    <message>
        <source>File exists</source>
        <translation>File exists</translation>
    </message>
    <message>
        <source>“%1” is already in %2.</source>
        <translation>“%1” is already in %2.</translation>
    </message>
    <message>
        <source>An unfinished copy of “%1” is in %2.</source>
        <translation>An unfinished copy of “%1” is in %2.</translation>
    </message>
    <message>
        <source>Downloads aimed outside Downloads and Documents are saved in Downloads.</source>
        <translation>Downloads aimed outside Downloads and Documents are saved in Downloads.</translation>
    </message>
    <message>
        <source>Existing</source>
        <translation>Existing</translation>
    </message>
    <message>
        <source>New</source>
        <translation>New</translation>
    </message>
    <message>
        <source>Unfinished copy</source>
        <translation>Unfinished copy</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 of %2</translation>
    </message>
    <message>
        <source>Apply to all</source>
        <translation>Apply to all</translation>
    </message>
    <message>
        <source>The same answer for the other files of this copy</source>
        <translation>The same answer for the other files of this copy</translation>
    </message>
    <message>
        <source>Overwrite</source>
        <translation>Overwrite</translation>
    </message>
    <message>
        <source>Overwrite if newer</source>
        <translation>Overwrite if newer</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>Skip</translation>
    </message>
</context>
<context>
    <name>olv::ConnectionDialog</name>
    <message>
        <source>Show text</source>
        <translation>Show text</translation>
    </message>
    <message>
        <source>Hide text</source>
        <translation>Hide text</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Private Key</source>
        <translation>Private Key</translation>
    </message>
    <message>
        <source>Agent</source>
        <translation>Agent</translation>
    </message>
    <message>
        <source>The keys of the running SSH agent (ssh-agent, a security key&apos;s agent)</source>
        <translation>The keys of the running SSH agent (ssh-agent, a security key&apos;s agent)</translation>
    </message>
    <message>
        <source>Clear key file</source>
        <translation>Clear key file</translation>
    </message>
    <message>
        <source>Browse private key file…</source>
        <translation>Browse private key file…</translation>
    </message>
    <message>
        <source>Copy SSH command</source>
        <translation>Copy SSH command</translation>
    </message>
    <message>
        <source>Trust new key</source>
        <translation>Trust new key</translation>
    </message>
    <message>
        <source>Trust and connect</source>
        <translation>Trust and connect</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Do not trust this key</source>
        <translation>Do not trust this key</translation>
    </message>
    <message>
        <source>Edit connection</source>
        <translation>Edit connection</translation>
    </message>
    <message>
        <source>New SSH Connection</source>
        <translation>New SSH Connection</translation>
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
        <translation>Username</translation>
    </message>
    <message>
        <source>root</source>
        <translation>root</translation>
    </message>
    <message>
        <source>Display name</source>
        <translation>Display name</translation>
    </message>
    <message>
        <source>user@host</source>
        <translation>user@host</translation>
    </message>
    <message>
        <source>Jump host</source>
        <translation>Jump host</translation>
    </message>
    <message>
        <source>user@host:port</source>
        <translation>user@host:port</translation>
    </message>
    <message>
        <source>••••••••</source>
        <translation>••••••••</translation>
    </message>
    <message>
        <source>Passphrase (opsional)</source>
        <translation>Passphrase (optional)</translation>
    </message>
    <message>
        <source>Kosongkan jika key tidak terproteksi</source>
        <translation>Leave empty if the key is not protected</translation>
    </message>
    <message>
        <source>Format yang didukung: OpenSSH (ed25519, ecdsa, rsa) dan PEM (RSA)</source>
        <translation>Supported formats: OpenSSH (ed25519, ecdsa, rsa) and PEM (RSA)</translation>
    </message>
    <message>
        <source>Test Connection</source>
        <translation>Test Connection</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Testing…</source>
        <translation>Testing…</translation>
    </message>
    <message>
        <source>Menghubungkan ke %1:%2…</source>
        <translation>Connecting to %1:%2…</translation>
    </message>
    <message>
        <source>The connection works. Click Save to keep the changes.</source>
        <translation>The connection works. Click Save to keep the changes.</translation>
    </message>
    <message>
        <source>Koneksi berhasil! Klik Connect untuk mulai.</source>
        <translation>Connection works! Click Connect to start.</translation>
    </message>
    <message>
        <source>The authenticity of %1:%2 can&apos;t be established.
Its %3 key fingerprint is:</source>
        <translation>The authenticity of %1:%2 can&apos;t be established.
Its %3 key fingerprint is:</translation>
    </message>
    <message>
        <source>Koneksi gagal</source>
        <translation>Connection failed</translation>
    </message>
    <message>
        <source>Recorded key:</source>
        <translation>Recorded key:</translation>
    </message>
    <message>
        <source>(unknown)</source>
        <translation>(unknown)</translation>
    </message>
    <message>
        <source>New key (%1):</source>
        <translation>New key (%1):</translation>
    </message>
    <message>
        <source>Trust this key and connect?</source>
        <translation>Trust this key and connect?</translation>
    </message>
    <message>
        <source>Required</source>
        <translation>Required</translation>
    </message>
    <message>
        <source>Invalid</source>
        <translation>Invalid</translation>
    </message>
    <message>
        <source>Pilih file private key terlebih dahulu</source>
        <translation>Choose a private key file first</translation>
    </message>
    <message>
        <source>Gagal membaca file: %1</source>
        <translation>Could not read the file: %1</translation>
    </message>
    <message>
        <source>no file chooser</source>
        <translation>no file chooser</translation>
    </message>
    <message>
        <source>Select private key file</source>
        <translation>Select private key file</translation>
    </message>
    <message>
        <source>File bukan private key yang valid (harus mengandung </source>
        <translation>The file is not a valid private key (it must contain </translation>
    </message>
    <message>
        <source>SSH command copied</source>
        <translation>SSH command copied</translation>
    </message>
    <message>
        <source>No SSH agent is running here (SSH_AUTH_SOCK is not set); a Host entry of ~/.ssh/config may name one with IdentityAgent.</source>
        <translation>No SSH agent is running here (SSH_AUTH_SOCK is not set); a Host entry of ~/.ssh/config may name one with IdentityAgent.</translation>
    </message>
    <message>
        <source>Logs in with the keys the SSH agent holds (%1). The agent may ask you to confirm or to touch your security key.</source>
        <translation>Logs in with the keys the SSH agent holds (%1). The agent may ask you to confirm or to touch your security key.</translation>
    </message>
    <message>
        <source>%1 (from ~/.ssh/config)</source>
        <translation>%1 (from ~/.ssh/config)</translation>
    </message>
    <message>
        <source>Saved: leave empty to keep it</source>
        <translation>Saved: leave empty to keep it</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is already saved for %2. Change the host, port or user, or edit that connection instead.</source>
        <translation>&quot;%1&quot; is already saved for %2. Change the host, port or user, or edit that connection instead.</translation>
    </message>
    <message>
        <source>Authentication method</source>
        <translation>Authentication method</translation>
    </message>
    <message>
        <source>The host key of %1:%2 has changed since it was recorded. If the server&apos;s administrator replaced it, &quot;Trust new key&quot; records the new key in place of the old one and connects; if not, someone may be intercepting the connection.</source>
        <translation>The host key of %1:%2 has changed since it was recorded. If the server&apos;s administrator replaced it, &quot;Trust new key&quot; records the new key in place of the old one and connects; if not, someone may be intercepting the connection.</translation>
    </message>
</context>
<context>
    <name>olv::DirectoryPickerDialog</name>
    <message>
        <source>Select Destination</source>
        <translation>Select Destination</translation>
    </message>
    <message>
        <source>Parent Directory</source>
        <translation>Parent Directory</translation>
    </message>
    <message>
        <source>Empty directory</source>
        <translation>Empty directory</translation>
    </message>
    <message>
        <source>Folders</source>
        <translation>Folders</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Select This Folder</source>
        <translation>Select This Folder</translation>
    </message>
    <message>
        <source>Error: </source>
        <translation>Error: </translation>
    </message>
</context>
<context>
    <name>olv::DirectoryTreeModel</name>
    <message>
        <source>%1: disconnected (%2)</source>
        <translation>%1: disconnected (%2)</translation>
    </message>
    <message>
        <source>disconnected</source>
        <translation>disconnected</translation>
    </message>
    <message>
        <source>connected</source>
        <translation>connected</translation>
    </message>
</context>
<context>
    <name>olv::DirectoryTreeWidget</name>
    <message>
        <source>No connections</source>
        <translation>No connections</translation>
    </message>
    <message>
        <source>Server folders</source>
        <translation>Server folders</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Reconnect</source>
        <translation>Reconnect</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Disconnect</translation>
    </message>
</context>
<context>
    <name>olv::ExplorerPage</name>
    <message>
        <source>The authenticity of %1:%2 can&apos;t be established.
Its %3 key fingerprint is:
%4

Trust this key and connect?</source>
        <translation>The authenticity of %1:%2 can&apos;t be established.
Its %3 key fingerprint is:
%4

Trust this key and connect?</translation>
    </message>
    <message>
        <source>Unknown host key</source>
        <translation>Unknown host key</translation>
    </message>
    <message>
        <source>Trust and connect</source>
        <translation>Trust and connect</translation>
    </message>
</context>
<context>
    <name>olv::ExplorerTabBar</name>
    <message>
        <source>Close tab</source>
        <translation>Close tab</translation>
    </message>
    <message>
        <source>%1 (disconnected)</source>
        <translation>%1 (disconnected)</translation>
    </message>
    <message>
        <source>Open tab</source>
        <translation>Open tab</translation>
    </message>
    <message>
        <source>disconnected</source>
        <translation>disconnected</translation>
    </message>
    <message>
        <source>New SFTP tab</source>
        <translation>New SFTP tab</translation>
    </message>
    <message>
        <source>Home</source>
        <translation>Home</translation>
    </message>
    <message>
        <source>Local › </source>
        <translation>Local › </translation>
    </message>
</context>
<context>
    <name>olv::FileListWidget</name>
    <message>
        <source>Back</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>Forward</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation>New Folder</translation>
    </message>
    <message>
        <source>Bookmark this folder</source>
        <translation>Bookmark this folder</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>Files</translation>
    </message>
    <message>
        <source>Empty directory</source>
        <translation>Empty directory</translation>
    </message>
    <message>
        <source>Paste (</source>
        <translation>Paste (</translation>
    </message>
    <message>
        <source>Cannot list %1: %2</source>
        <translation>Cannot list %1: %2</translation>
    </message>
    <message>
        <source>Copied: </source>
        <translation>Copied: </translation>
    </message>
    <message>
        <source>Folder bookmarked</source>
        <translation>Folder bookmarked</translation>
    </message>
    <message>
        <source>Folder name</source>
        <translation>Folder name</translation>
    </message>
    <message>
        <source>Create</source>
        <translation>Create</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>New name</source>
        <translation>New name</translation>
    </message>
    <message>
        <source>Confirm Delete</source>
        <translation>Confirm Delete</translation>
    </message>
    <message>
        <source>Are you sure you want to delete &quot;%1&quot;?</source>
        <translation>Are you sure you want to delete &quot;%1&quot;?</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Failed to preview: </source>
        <translation>Failed to preview: </translation>
    </message>
    <message>
        <source>Up</source>
        <translation>Up</translation>
    </message>
    <message>
        <source>Compare with…</source>
        <translation>Compare with…</translation>
    </message>
    <message>
        <source>Hide hidden files</source>
        <translation>Hide hidden files</translation>
    </message>
    <message>
        <source>%1 items</source>
        <translation>%1 items</translation>
    </message>
    <message>
        <source>Copied %1 items</source>
        <translation>Copied %1 items</translation>
    </message>
    <message>
        <source>Are you sure you want to delete these %1 items?</source>
        <translation>Are you sure you want to delete these %1 items?</translation>
    </message>
    <message>
        <source>Show hidden files</source>
        <translation>Show hidden files</translation>
    </message>
    <message>
        <source>Changed on the server</source>
        <translation>Changed on the server</translation>
    </message>
    <message>
        <source>%1 changed on the server since you opened it. Replace it with your saved copy?</source>
        <translation>%1 changed on the server since you opened it. Replace it with your saved copy?</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Replace</translation>
    </message>
    <message>
        <source>Saved to the server: </source>
        <translation>Saved to the server: </translation>
    </message>
    <message>
        <source>Failed to save %1 to the server: %2</source>
        <translation>Failed to save %1 to the server: %2</translation>
    </message>
    <message>
        <source>Not saved to the server: %1 was kept</source>
        <translation>Not saved to the server: %1 was kept</translation>
    </message>
    <message>
        <source>Failed to open: </source>
        <translation>Failed to open: </translation>
    </message>
</context>
<context>
    <name>olv::FilePreviewWidget</name>
    <message>
        <source>Preview not supported for this file type</source>
        <translation>Preview not supported for this file type</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Error: </source>
        <translation>Error: </translation>
    </message>
    <message>
        <source>Failed to load text: </source>
        <translation>Failed to load text: </translation>
    </message>
    <message>
        <source>Cannot show this image: %1</source>
        <translation>Cannot show this image: %1</translation>
    </message>
    <message>
        <source>Cannot show this PDF: %1</source>
        <translation>Cannot show this PDF: %1</translation>
    </message>
    <message>
        <source>The media file cannot be played</source>
        <translation>The media file cannot be played</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>Position</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>Full screen</source>
        <translation>Full screen</translation>
    </message>
    <message>
        <source>%1, page %2 of %3</source>
        <translation>%1, page %2 of %3</translation>
    </message>
    <message>
        <source>Cannot open file (%1)</source>
        <translation>Cannot open file (%1)</translation>
    </message>
    <message>
        <source>The file is %1; text files above %2 are not previewed</source>
        <translation>The file is %1; text files above %2 are not previewed</translation>
    </message>
    <message>
        <source>Cannot read file (%1)</source>
        <translation>Cannot read file (%1)</translation>
    </message>
    <message>
        <source>The file grew above %1 while it was read</source>
        <translation>The file grew above %1 while it was read</translation>
    </message>
    <message>
        <source>Invalid UTF-8 byte (at offset %1)</source>
        <translation>Invalid UTF-8 byte (at offset %1)</translation>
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
        <translation>Filter by name</translation>
    </message>
    <message>
        <source>Clear filter</source>
        <translation>Clear filter</translation>
    </message>
</context>
<context>
    <name>olv::LocalFileListWidget</name>
    <message>
        <source>Parent folder</source>
        <translation>Parent folder</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation>New Folder</translation>
    </message>
    <message>
        <source>Bookmark this folder</source>
        <translation>Bookmark this folder</translation>
    </message>
    <message>
        <source>Folder bookmarked</source>
        <translation>Folder bookmarked</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>Files</translation>
    </message>
    <message>
        <source>Empty folder</source>
        <translation>Empty folder</translation>
    </message>
    <message>
        <source>Copy (</source>
        <translation>Copy (</translation>
    </message>
    <message>
        <source>Download (</source>
        <translation>Download (</translation>
    </message>
    <message>
        <source>Copied </source>
        <translation>Copied </translation>
    </message>
    <message>
        <source> item(s) from Local</source>
        <translation> item(s) from Local</translation>
    </message>
    <message>
        <source> local file(s)</source>
        <translation> local file(s)</translation>
    </message>
    <message>
        <source>Confirm Delete</source>
        <translation>Confirm Delete</translation>
    </message>
    <message>
        <source>Are you sure you want to delete &quot;%1&quot;? This will also delete all sub-files if it is a folder.</source>
        <translation>Are you sure you want to delete &quot;%1&quot;? This will also delete all sub-files if it is a folder.</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Delete %1 items</source>
        <translation>Delete %1 items</translation>
    </message>
    <message>
        <source>Are you sure you want to delete these %1 items? This will also delete all sub-files inside folders.</source>
        <translation>Are you sure you want to delete these %1 items? This will also delete all sub-files inside folders.</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>New name</source>
        <translation>New name</translation>
    </message>
    <message>
        <source>Folder name</source>
        <translation>Folder name</translation>
    </message>
    <message>
        <source>Create</source>
        <translation>Create</translation>
    </message>
    <message>
        <source>Compare with…</source>
        <translation>Compare with…</translation>
    </message>
    <message>
        <source>Hide hidden files</source>
        <translation>Hide hidden files</translation>
    </message>
    <message>
        <source>Show hidden files</source>
        <translation>Show hidden files</translation>
    </message>
    <message>
        <source>Failed to open: </source>
        <translation>Failed to open: </translation>
    </message>
</context>
<context>
    <name>olv::PathField</name>
    <message>
        <source>Click or press Ctrl+L to type a folder</source>
        <translation>Click or press Ctrl+L to type a folder</translation>
    </message>
    <message>
        <source>Folder path</source>
        <translation>Folder path</translation>
    </message>
</context>
<context>
    <name>olv::PermissionsDialog</name>
    <message>
        <source>Permissions of &quot;%1&quot;</source>
        <translation>Permissions of &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>Owner: %1    Group: %2</source>
        <translation>Owner: %1    Group: %2</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>Write</source>
        <translation>Write</translation>
    </message>
    <message>
        <source>Execute</source>
        <translation>Execute</translation>
    </message>
    <message>
        <source>Owner</source>
        <translation>Owner</translation>
    </message>
    <message>
        <source>Group</source>
        <translation>Group</translation>
    </message>
    <message>
        <source>Others</source>
        <translation>Others</translation>
    </message>
    <message>
        <source>Octal</source>
        <translation>Octal</translation>
    </message>
    <message>
        <source>Apply to everything inside</source>
        <translation>Apply to everything inside</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>Files</translation>
    </message>
    <message>
        <source>Mode of the files inside</source>
        <translation>Mode of the files inside</translation>
    </message>
    <message>
        <source>Folders</source>
        <translation>Folders</translation>
    </message>
    <message>
        <source>Mode of the folders inside</source>
        <translation>Mode of the folders inside</translation>
    </message>
</context>
<context>
    <name>olv::RemoteEditor</name>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
</context>
<context>
    <name>olv::SftpAboutDialog</name>
    <message>
        <source>Tutup / Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Tutup</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>About</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Terimakasih telah memilih SFTP Olvaran</source>
        <translation>Thank you for choosing SFTP Olvaran</translation>
    </message>
    <message>
        <source>Thank you for choosing SFTP Olvaran</source>
        <translation>Thank you for choosing SFTP Olvaran</translation>
    </message>
    <message>
        <source>Aplikasi ini dirancang untuk memberikan pengalaman manajemen file SFTP yang modern, cepat, dan aman.</source>
        <translation>This app is designed to provide a modern, fast, and secure SFTP file management experience.</translation>
    </message>
    <message>
        <source>This app is designed to provide a modern, fast, and secure SFTP file management experience.</source>
        <translation>This app is designed to provide a modern, fast, and secure SFTP file management experience.</translation>
    </message>
    <message>
        <source>Pakai software nya lalu bayar se maunya, minimal 1 rupiah</source>
        <translation>Use the software then pay as you wish, minimum 1 rupiah</translation>
    </message>
    <message>
        <source>Use the software then pay as you wish, minimum 1 rupiah</source>
        <translation>Use the software then pay as you wish, minimum 1 rupiah</translation>
    </message>
    <message>
        <source>Salam dari Rostavel</source>
        <translation>Greetings from Rostavel</translation>
    </message>
    <message>
        <source>Barakallahu fikum (God bless you)</source>
        <translation>Barakallahu fikum (God bless you)</translation>
    </message>
    <message>
        <source>Versi %1 • 9 Maret 2026</source>
        <translation>Version %1 • March 9, 2026</translation>
    </message>
    <message>
        <source>Gagal membuka link / Failed to open link</source>
        <translation>Could not open the link</translation>
    </message>
</context>
<context>
    <name>olv::SshConfigHostsWidget</name>
    <message>
        <source>SSH config hosts</source>
        <translation>SSH config hosts</translation>
    </message>
    <message>
        <source>SSH config</source>
        <translation>SSH config</translation>
    </message>
</context>
<context>
    <name>olv::TransferListModel</name>
    <message>
        <source>Waiting</source>
        <translation>Waiting</translation>
    </message>
    <message>
        <source>Running</source>
        <translation>Running</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>Paused</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>%1/s</source>
        <translation>%1/s</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 of %2</translation>
    </message>
    <message>
        <source>%1 left</source>
        <translation>%1 left</translation>
    </message>
    <message>
        <source>file %1 of %2</source>
        <translation>file %1 of %2</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Unknown error</translation>
    </message>
</context>
<context>
    <name>olv::TransferManagerWidget</name>
    <message>
        <source>Ask</source>
        <translation>Ask</translation>
    </message>
    <message>
        <source>Overwrite</source>
        <translation>Overwrite</translation>
    </message>
    <message>
        <source>Overwrite if newer</source>
        <translation>Overwrite if newer</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>Skip</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>Waiting…</source>
        <translation>Waiting…</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Transfers</source>
        <translation>Transfers</translation>
    </message>
    <message>
        <source>No transfers</source>
        <translation>No transfers</translation>
    </message>
    <message>
        <source>Transfer tasks</source>
        <translation>Transfer tasks</translation>
    </message>
    <message>
        <source>Show or hide the transfer list</source>
        <translation>Show or hide the transfer list</translation>
    </message>
    <message>
        <source>Speed of all running transfers</source>
        <translation>Speed of all running transfers</translation>
    </message>
    <message>
        <source>When a file exists</source>
        <translation>When a file exists</translation>
    </message>
    <message>
        <source>What a copy does when a file of the same name is already there</source>
        <translation>What a copy does when a file of the same name is already there</translation>
    </message>
    <message>
        <source>Bg Permission</source>
        <translation>Bg Permission</translation>
    </message>
    <message>
        <source>Grant background &amp; notification permission</source>
        <translation>Grant background &amp; notification permission</translation>
    </message>
    <message>
        <source>Clear done</source>
        <translation>Clear done</translation>
    </message>
    <message>
        <source>Transfers  (%1 total)</source>
        <translation>Transfers  (%1 total)</translation>
    </message>
    <message>
        <source>%1 running</source>
        <translation>%1 running</translation>
    </message>
    <message>
        <source>%1 waiting</source>
        <translation>%1 waiting</translation>
    </message>
    <message>
        <source>When a file exists: %1</source>
        <translation>When a file exists: %1</translation>
    </message>
    <message>
        <source>Expanded</source>
        <translation>Expanded</translation>
    </message>
    <message>
        <source>Collapsed</source>
        <translation>Collapsed</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>Keep modification times</source>
        <translation>Keep modification times</translation>
    </message>
    <message>
        <source>Copies get the modification time of their source</source>
        <translation>Copies get the modification time of their source</translation>
    </message>
</context>
</TS>
