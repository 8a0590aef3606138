#!/usr/bin/python3
# The tests' own secret service on the session bus: the part of the freedesktop Secret Service
# that the secret store uses (plain sessions, one unlocked collection "login" under the alias
# "default", search, create with replace, set and get secrets, delete), with faults a test
# arms through com.tobrel.test.SecretServiceFaults on /com/tobrel/test:
#   Delay(username, seconds): the next write of that item is answered `seconds` after the Delay
#     call arrived (a test arms it right before the operation, which then takes that long);
#   Refuse(username): every write of that item fails;
#   Answered() -> the number of delayed writes answered so far.
# Prints "ready" once it owns org.freedesktop.secrets. Test equipment only.
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BASE = "/org/freedesktop/secrets"
COLLECTION = BASE + "/collection/login"
XML = """
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession"><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="v" direction="out"/><arg type="o" direction="out"/></method>
    <method name="SearchItems"><arg type="a{ss}" direction="in"/>
      <arg type="ao" direction="out"/><arg type="ao" direction="out"/></method>
    <method name="Unlock"><arg type="ao" direction="in"/><arg type="ao" direction="out"/><arg type="o" direction="out"/></method>
    <method name="Lock"><arg type="ao" direction="in"/><arg type="ao" direction="out"/><arg type="o" direction="out"/></method>
    <method name="GetSecrets"><arg type="ao" direction="in"/><arg type="o" direction="in"/>
      <arg type="a{o(oayays)}" direction="out"/></method>
    <method name="ReadAlias"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="CreateItem"><arg type="a{sv}" direction="in"/><arg type="(oayays)" direction="in"/>
      <arg type="b" direction="in"/><arg type="o" direction="out"/><arg type="o" direction="out"/></method>
    <method name="SearchItems"><arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/></method>
    <property name="Items" type="ao" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="Delete"><arg type="o" direction="out"/></method>
    <method name="GetSecret"><arg type="o" direction="in"/><arg type="(oayays)" direction="out"/></method>
    <method name="SetSecret"><arg type="(oayays)" direction="in"/></method>
    <property name="Locked" type="b" access="read"/>
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Session">
    <method name="Close"/>
  </interface>
  <interface name="com.tobrel.test.SecretServiceFaults">
    <method name="Delay"><arg type="s" direction="in"/><arg type="d" direction="in"/></method>
    <method name="Refuse"><arg type="s" direction="in"/></method>
    <method name="Answered"><arg type="u" direction="out"/></method>
  </interface>
</node>
"""
NODE = Gio.DBusNodeInfo.new_for_xml(XML)
IFACE = {i.name: i for i in NODE.interfaces}

bus = None
items = {}  # path -> {"attributes", "label", "secret" (bytes), "type", "id"}
counter = [0]
sessions = set()
delays = {}  # username -> monotonic time at which its next write is answered
refused = set()
answered = [0]
now = int(time.time())


def matches(attributes, wanted):
    return all(attributes.get(k) == v for k, v in wanted.items())


def secret_struct(path, session):
    it = items[path]
    return (session, b"", it["secret"], it["type"])


def register_item(path):
    it = items[path]
    it["id"] = bus.register_object(path, IFACE["org.freedesktop.Secret.Item"], item_call, item_property, None)


def write(invocation, path, attributes, do):
    """Runs a write of an item, or refuses or delays its answer as armed."""
    user = attributes.get("username", "")
    if user in refused:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "Refused by the test's secret service")
        return
    reply = do()
    due = delays.pop(user, None)
    if due is None:
        invocation.return_value(reply)
        return
    wait_ms = max(0, int((due - time.monotonic()) * 1000))

    def answer():
        invocation.return_value(reply)
        answered[0] += 1
        return False

    GLib.timeout_add(wait_ms, answer)


def service_call(conn, sender, path, iface, method, params, invocation):
    if iface == "com.tobrel.test.SecretServiceFaults":
        if method == "Delay":
            user, seconds = params.unpack()
            delays[user] = time.monotonic() + seconds
            invocation.return_value(None)
        elif method == "Refuse":
            refused.add(params.unpack()[0])
            invocation.return_value(None)
        else:
            invocation.return_value(GLib.Variant("(u)", (answered[0],)))
        return
    if method == "OpenSession":
        algorithm, _ = params.unpack()
        if algorithm != "plain":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", "only plain sessions")
            return
        counter[0] += 1
        session = BASE + "/session/s%d" % counter[0]
        sessions.add(session)
        bus.register_object(session, IFACE["org.freedesktop.Secret.Session"], session_call, None, None)
        invocation.return_value(GLib.Variant("(vo)", (GLib.Variant("s", ""), session)))
    elif method == "SearchItems":
        wanted = params.unpack()[0]
        found = sorted(p for p, it in items.items() if matches(it["attributes"], wanted))
        invocation.return_value(GLib.Variant("(aoao)", (found, [])))
    elif method in ("Unlock", "Lock"):
        invocation.return_value(GLib.Variant("(aoo)", (params.unpack()[0], "/")))
    elif method == "GetSecrets":
        paths, session = params.unpack()
        out = {p: secret_struct(p, session) for p in paths if p in items}
        invocation.return_value(GLib.Variant("(a{o(oayays)})", (out,)))
    elif method == "ReadAlias":
        invocation.return_value(GLib.Variant("(o)", (COLLECTION if params.unpack()[0] == "default" else "/",)))


def service_property(conn, sender, path, iface, name):
    return GLib.Variant("ao", [COLLECTION])


def collection_call(conn, sender, path, iface, method, params, invocation):
    if method == "SearchItems":
        wanted = params.unpack()[0]
        invocation.return_value(GLib.Variant("(ao)", (sorted(p for p, it in items.items() if matches(it["attributes"], wanted)),)))
        return
    props, secret, replace = params.unpack()
    attributes = dict(props.get("org.freedesktop.Secret.Item.Attributes", {}))
    label = props.get("org.freedesktop.Secret.Item.Label", "")
    _, _, value, content_type = secret

    def do():
        same = [p for p, it in items.items() if it["attributes"] == attributes] if replace else []
        if same:
            path = same[0]
            items[path].update(label=label, secret=bytes(value), type=content_type)
        else:
            counter[0] += 1
            path = COLLECTION + "/i%d" % counter[0]
            items[path] = {"attributes": attributes, "label": label, "secret": bytes(value), "type": content_type}
            register_item(path)
        return GLib.Variant("(oo)", (path, "/"))

    write(invocation, None, attributes, do)


def collection_property(conn, sender, path, iface, name):
    return {
        "Items": GLib.Variant("ao", sorted(items)),
        "Label": GLib.Variant("s", "Login"),
        "Locked": GLib.Variant("b", False),
        "Created": GLib.Variant("t", now),
        "Modified": GLib.Variant("t", now),
    }[name]


def item_call(conn, sender, path, iface, method, params, invocation):
    if path not in items:
        invocation.return_dbus_error("org.freedesktop.Secret.Error.NoSuchObject", "no such item")
        return
    if method == "GetSecret":
        invocation.return_value(GLib.Variant("((oayays))", (secret_struct(path, params.unpack()[0]),)))
    elif method == "SetSecret":
        _, _, value, content_type = params.unpack()[0]

        def do():
            items[path].update(secret=bytes(value), type=content_type)
            return None

        write(invocation, path, items[path]["attributes"], do)
    elif method == "Delete":
        bus.unregister_object(items.pop(path)["id"])
        invocation.return_value(GLib.Variant("(o)", ("/",)))


def item_property(conn, sender, path, iface, name):
    it = items[path]
    return {
        "Locked": GLib.Variant("b", False),
        "Attributes": GLib.Variant("a{ss}", it["attributes"]),
        "Label": GLib.Variant("s", it["label"]),
        "Created": GLib.Variant("t", now),
        "Modified": GLib.Variant("t", now),
    }[name]


def session_call(conn, sender, path, iface, method, params, invocation):
    sessions.discard(path)
    invocation.return_value(None)


def main():
    global bus
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.register_object(BASE, IFACE["org.freedesktop.Secret.Service"], service_call, service_property, None)
    for path in (COLLECTION, BASE + "/aliases/default"):
        bus.register_object(path, IFACE["org.freedesktop.Secret.Collection"], collection_call, collection_property, None)
    bus.register_object("/com/tobrel/test", IFACE["com.tobrel.test.SecretServiceFaults"], service_call, None, None)
    loop = GLib.MainLoop()

    def acquired(*_):
        print("ready", flush=True)

    def lost(*_):
        loop.quit()

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE, acquired, lost)
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
