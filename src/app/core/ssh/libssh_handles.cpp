/*
 * Gives libssh's objects back through overloads chosen by pointer type, so one deleter serves all
 * the handles, and copies a session's error text into a QString.
 */
#include "core/ssh/libssh_handles.h"

#include <libssh/libssh.h>

namespace olv {

void LibsshFree::operator()(ssh_session_struct *session) const { ssh_free(session); }
void LibsshFree::operator()(ssh_event_struct *event) const { ssh_event_free(event); }
void LibsshFree::operator()(ssh_channel_struct *channel) const { ssh_channel_free(channel); }
void LibsshFree::operator()(ssh_key_struct *key) const { ssh_key_free(key); }
void LibsshFree::operator()(char *text) const { ssh_string_free_char(text); }

QString libsshError(ssh_session_struct *session, const QString &fallback)
{
    const char *text = session ? ssh_get_error(session) : nullptr;
    // A null session ends here too and gives the fallback.
    if (!text || !*text) return fallback;
    return QString::fromUtf8(text);
}

} // namespace olv
