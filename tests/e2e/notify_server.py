#!/usr/bin/python3
"""A desktop notification server for the end-to-end test.

Owns org.freedesktop.Notifications on the session bus and appends every
notice it gets to a file, one JSON object a line, so the test can check what
the program announced.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Recorder(dbus.service.Object):
    def __init__(self, bus, log_path):
        super().__init__(bus, PATH)
        self.log_path = log_path
        self.next_id = 1

    def _record(self, entry):
        with open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        if replaces_id:
            nid = int(replaces_id)
        else:
            nid = self.next_id
            self.next_id += 1
        self._record({
            "call": "Notify", "id": nid, "replaces_id": int(replaces_id), "app_name": str(app_name),
            "summary": str(summary), "body": str(body),
            "hints": {str(k): (v if isinstance(v, (bool, str)) else int(v) if isinstance(v, int) else str(v))
                      for k, v in hints.items()},
        })
        return dbus.UInt32(nid)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self._record({"call": "CloseNotification", "id": int(nid)})

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body", "persistence"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("olv-e2e-recorder", "olvaran", "1.0", "1.2")


def main():
    log_path = sys.argv[1]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    recorder = Recorder(bus, log_path)
    # Requested after the object exists, so a caller that sees the name can
    # use it; the name is held as long as this reference lives.
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del recorder, name


if __name__ == "__main__":
    main()
