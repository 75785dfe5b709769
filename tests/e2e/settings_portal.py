#!/usr/bin/python3
"""A desktop's Settings portal as far as the end-to-end tests need it: owns
org.freedesktop.portal.Desktop on the session bus and answers ReadAll and Read of
org.freedesktop.portal.Settings from the settings given as one JSON argument:
  {"namespace": {"key": ["GVariant type", value], ...}, ...}
Prints "ready" once it owns the name; runs until it is ended by a signal."""

import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>"""

settings = {
    space: {key: GLib.Variant(kind, value) for key, (kind, value) in keys.items()}
    for space, keys in json.loads(sys.argv[1]).items()
}
loop = GLib.MainLoop()


def on_call(connection, sender, path, interface, method, args, invocation):
    if method == "ReadAll":
        wanted = args.unpack()[0]
        found = {space: keys for space, keys in settings.items() if not wanted or space in wanted}
        invocation.return_value(GLib.Variant("(a{sa{sv}})", (found,)))
    elif method == "Read":
        space, key = args.unpack()
        if key not in settings.get(space, {}):
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")
            return
        # Version 1 of the interface wraps the value twice.
        invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", settings[space][key]),)))


def on_get(connection, sender, path, interface, name):
    return GLib.Variant("u", 1)


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object("/org/freedesktop/portal/desktop", info, on_call, on_get, None)


def on_name(connection, name):
    print("ready", flush=True)


def on_lost(connection, name):
    sys.exit("cannot own " + name)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, on_lost)
loop.run()
