#!/usr/bin/python3
"""An AT-SPI client for the end-to-end test: reads the program's accessible objects and
records what it announces, as a screen reader would, through libatspi and its cache.

Commands come one a line on standard input, each answered with one JSON line:
  frame             the program's frame: role and name
  picture           the image in it: role, name, description, actions, states
  image             the image's Image interface: description, size, position on the
                    screen and extents in the window
  click             invokes the image's "click" action
  events            the event types that clients have registered for, as the registry
                    names them ("Window:Activate:")
  told N MS         waits until N announcements are pending (20 s at most), then MS more
                    milliseconds; answers every pending announcement, oldest first, and
                    forgets them
An announcement is a notification that becomes showing; its name is read when it does.
Ends at the end of its input."""

import json
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

# libatspi 2.46 marks the Action interface's Python names deprecated, with no others to use.
warnings.simplefilter("ignore", DeprecationWarning)

APP_NAME = sys.argv[1]
loop = GLib.MainLoop()
pending = []
waiting = None  # (count, settle_ms, deadline source)


def reply(value):
    sys.stdout.write(json.dumps(value, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def on_showing(event):
    if event.detail1 != 1 or event.source.get_role() != Atspi.Role.NOTIFICATION:
        return
    pending.append(event.source.get_name())
    check_waiting()


def find_frame():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == APP_NAME:
            for j in range(app.get_child_count()):
                child = app.get_child_at_index(j)
                if child.get_role() == Atspi.Role.FRAME:
                    return child
    raise LookupError("no frame of " + APP_NAME)


def find_picture():
    frame = find_frame()
    for i in range(frame.get_child_count()):
        child = frame.get_child_at_index(i)
        if child.get_role() == Atspi.Role.IMAGE:
            return child
    raise LookupError("no image in the frame")


def actions(obj):
    if "Action" not in obj.get_interfaces():
        return []
    return [Atspi.Action.get_action_name(obj, i) for i in range(Atspi.Action.get_n_actions(obj))]


def registered_events():
    session = Gio.bus_get_sync(Gio.BusType.SESSION)
    (address,) = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                   GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, -1, None).unpack()
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    (events,) = bus.call_sync("org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
                              "GetRegisteredEvents", None, None, Gio.DBusCallFlags.NONE, -1, None).unpack()
    bus.close_sync(None)
    return sorted({event for _, event in events})


def answer_told():
    global waiting
    waiting = None
    told = list(pending)
    pending.clear()
    reply({"told": told})
    return False


def check_waiting():
    global waiting
    if waiting is None or len(pending) < waiting[0]:
        return
    count, settle, deadline = waiting
    GLib.source_remove(deadline)
    waiting = (1 << 30, settle, None)
    GLib.timeout_add(settle, answer_told)


def on_deadline():
    answer_told()
    return False


def command(line):
    global waiting
    words = line.split()
    if words[0] == "frame":
        frame = find_frame()
        reply({"role": frame.get_role_name(), "name": frame.get_name()})
    elif words[0] == "picture":
        picture = find_picture()
        states = picture.get_state_set().get_states()
        reply({
            "role": picture.get_role_name(),
            "name": picture.get_name(),
            "description": picture.get_description(),
            "actions": actions(picture),
            "states": sorted(Atspi.StateType(s).value_nick for s in states),
        })
    elif words[0] == "image":
        picture = find_picture()
        size = Atspi.Image.get_image_size(picture)
        position = Atspi.Image.get_image_position(picture, Atspi.CoordType.SCREEN)
        extents = Atspi.Image.get_image_extents(picture, Atspi.CoordType.WINDOW)
        reply({
            "interfaces": sorted(picture.get_interfaces()),
            "description": Atspi.Image.get_image_description(picture),
            "size": [size.x, size.y],
            "position": [position.x, position.y],
            "window_extents": [extents.x, extents.y, extents.width, extents.height],
        })
    elif words[0] == "events":
        reply({"events": registered_events()})
    elif words[0] == "click":
        picture = find_picture()
        reply({"done": Atspi.Action.do_action(picture, actions(picture).index("click"))})
    elif words[0] == "told":
        count, settle = int(words[1]), int(words[2])
        waiting = (count, settle, GLib.timeout_add(20000, on_deadline))
        check_waiting()
    else:
        reply({"error": "unknown command " + words[0]})


def on_input(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    if line.strip():
        try:
            command(line)
        except Exception as error:  # the test reads the failure as its answer
            reply({"error": repr(error)})
    return True


listener = Atspi.EventListener.new(on_showing)
listener.register("object:state-changed:showing")
# A name change clears the name libatspi keeps, as a screen reader's library does.
names = Atspi.EventListener.new(lambda event: None)
names.register("object:property-change:accessible-name")
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_input)
reply({"ready": True})
loop.run()
