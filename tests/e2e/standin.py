"""The stand-in backend for end-to-end tests, and a private Secret Service for the window.

    si = standin.StandIn.get()                   # the running instance (CTest's `devbackend`
                                                 # fixture), else one started for this run
    tenant = si.new_tenant()                     # isolation: every test class its own tenant
    alice = tenant.create_user("alice@standin.test", "password-1", display_name="Alice")
    keyring = standin.Keyring()                  # dbus session + unlocked gnome-keyring
    s = harness.Session(display, harness.APP_EXE, extra_env={**tenant.app_env(), **keyring.env()})
    standin.sign_in(s, alice)                    # through the page's own sign_in command
    tenant.requests(), tenant.add_fault({...}, {...}), tenant.holds(), tenant.release(id) ...

The control port and its token stay in this process: the application only gets `app_env()`.
"""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


class StandInError(Exception):
    pass


def _request(method, url, headers=None, body=None, timeout=60):
    """(status, body text, headers) of a plain HTTP request that bypasses any proxy."""
    data = None
    headers = dict(headers or {})
    if body is not None:
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        headers.setdefault("Content-Type", "application/json")
    req = urllib.request.Request(url, data=data, method=method, headers=headers)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(req, timeout=timeout) as r:
            return r.status, r.read().decode("utf-8", "replace"), dict(r.headers)
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode("utf-8", "replace"), dict(e.headers)


class StandIn:
    _instance = None

    @classmethod
    def get(cls):
        if cls._instance is None:
            cls._instance = cls()
        return cls._instance

    def __init__(self):
        state = os.environ.get("TOBREL_DEVBACKEND_STATE") or os.path.join(ROOT, "build", "devbackend", "state.json")
        # `start` reuses a live instance and only starts one when none runs.
        r = subprocess.run(["bash", os.path.join(ROOT, "scripts", "devbackend.sh"), "start", "--state", state],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=600)
        if r.returncode != 0:
            raise StandInError("the stand-in did not start: " + r.stderr[-2000:])
        with open(state) as f:
            s = json.load(f)
        self.api_url = s["apiUrl"]
        self.control_url = s["controlUrl"]
        self._token = s["controlToken"]

    def control(self, method, path, body=None, expect=(200, 201, 204)):
        status, text, _ = _request(method, self.control_url + path,
                                   {"Authorization": "Bearer " + self._token}, body)
        if status not in expect:
            raise StandInError(f"{method} {path}: {status} {text[:500]}")
        return json.loads(text) if text.strip() else None

    def new_tenant(self, variant=None):
        return Tenant(self, self.control("POST", "/__standin/tenants", {"variant": variant} if variant else {}))


class Tenant:
    def __init__(self, owner, created):
        self.owner = owner
        self.id = created["tenant"]
        self.url = created["url"]
        self.anon_key = created["anonKey"]
        self.frontend_url = created["frontendUrl"]

    def _c(self, method, path, body=None):
        return self.owner.control(method, f"/__standin/tenants/{self.id}{path}", body)

    @property
    def own_host_url(self):
        """The tenant's own address, http://{tenant}.api.standin.localhost:{port}: the host names the
        tenant as a hosted project's host does, so a browser needs no key there."""
        return f"http://{self.id}.api.standin.localhost:{urllib.parse.urlparse(self.url).port}"

    def app_env(self, own_host=False):
        """What the application is told of this tenant (never the control port); with `own_host`
        the backend address is the tenant's own host name."""
        return {
            "TOBREL_SUPABASE_URL": self.own_host_url if own_host else self.url,
            "TOBREL_SUPABASE_ANON_KEY": self.anon_key,
            "TOBREL_FRONTEND_URL": self.frontend_url,
            "no_proxy": "127.0.0.1,localhost,.localhost",
            "NO_PROXY": "127.0.0.1,localhost,.localhost",
        }

    def create_user(self, email, password="password-1", confirmed=True, display_name=None):
        """{id, email, password, accessToken, refreshToken, expiresAt}: a user, its profile row and
        a first session."""
        body = {"email": email, "password": password, "confirmed": confirmed}
        if display_name:
            body["displayName"] = display_name
        u = self._c("POST", "/users", body)
        u.update({"email": email, "password": password})
        return u

    def mint_token(self, user_id, ttl=None):
        return self._c("POST", "/tokens", {"user": user_id, **({"ttl": ttl} if ttl is not None else {})})

    def sql(self, statement, params=None):
        return self._c("POST", "/sql", {"sql": statement, "params": params or []})["rows"]

    def add_fault(self, match, action):
        return self._c("POST", "/faults", {"match": match, "action": action})["id"]

    def clear_faults(self):
        self._c("DELETE", "/faults")

    def holds(self):
        return self._c("GET", "/holds")

    def wait_for_holds(self, count, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            h = self.holds()
            if len(h) >= count:
                return h
            time.sleep(0.05)
        raise StandInError(f"fewer than {count} requests held after {timeout} s")

    def release(self, hold_or_rule_id):
        return self._c("POST", f"/holds/{hold_or_rule_id}/release")["released"]

    def requests(self, since=0):
        return self._c("GET", f"/requests?since={since}")

    def clear_requests(self):
        self._c("DELETE", "/requests")

    def gauges(self):
        return self._c("GET", "/gauges")

    def outbox(self):
        return self._c("GET", "/outbox")

    def counts(self):
        return self._c("GET", "/counts")

    def settings(self, patch=None):
        return self._c("POST", "/settings", patch) if patch else self._c("GET", "/settings")

    def oauth(self, body):
        return self._c("POST", "/oauth", body)

    def put_object(self, key, body, content_type):
        """An object in the tenant's bucket (bytes), as an upload would leave it."""
        import base64
        return self._c("POST", "/objects", {"key": key, "bodyBase64": base64.b64encode(body).decode(), "contentType": content_type})

    def set_clock(self, offset_seconds):
        self._c("POST", "/clock", {"offsetSeconds": offset_seconds})

    def rest(self, method, path, token=None, body=None, headers=None):
        """A request to the tenant's API as a user (or anonymous) would send it: (status, body)."""
        h = {"apikey": self.anon_key, **(headers or {})}
        if token:
            h["Authorization"] = "Bearer " + token
        status, text, _ = _request(method, self.url + path, h, body)
        return status, (json.loads(text) if text.strip() and text.lstrip()[0] in "[{" else text)

    def browse(self, url, timeout=30):
        """What a browser does with an address the application opened: (status, body) of a GET that
        follows redirects (the sign-in page sends it on to the application's own callback). Like a
        real browser it sends no publishable key, and it takes names under localhost to 127.0.0.1
        itself; so the application must be told the tenant's own host (`app_env(own_host=True)`)."""
        import http.client
        for _ in range(10):
            u = urllib.parse.urlsplit(url)
            if u.scheme != "http":
                raise OSError(f"this browser opens only http addresses: {u.scheme}")
            host = u.hostname or ""
            address = "127.0.0.1" if host == "localhost" or host.endswith(".localhost") else host
            conn = http.client.HTTPConnection(address, u.port or 80, timeout=timeout)
            try:
                conn.request("GET", (u.path or "/") + (f"?{u.query}" if u.query else ""), headers={"Host": u.netloc})
                r = conn.getresponse()
                status, text, location = r.status, r.read().decode("utf-8", "replace"), r.getheader("Location")
            finally:
                conn.close()
            if status not in (301, 302, 303, 307, 308) or not location:
                return status, text
            url = urllib.parse.urljoin(url, location)
        raise OSError("too many redirects")

    def close(self):
        try:
            self.owner.control("DELETE", f"/__standin/tenants/{self.id}")
        except (StandInError, OSError):
            pass


class Keyring:
    """A private D-Bus session bus with an unlocked gnome-keyring Secret Service in a home of its
    own, for the application's stored sign-in. A fresh random password per instance."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="tobrel-e2e-keyring-")
        os.makedirs(os.path.join(self.home, "run"), mode=0o700)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_", "GNOME_KEYRING"))}
        env.update({"HOME": self.home, "XDG_RUNTIME_DIR": os.path.join(self.home, "run"),
                    "XDG_DATA_HOME": os.path.join(self.home, "data"), "XDG_CONFIG_HOME": os.path.join(self.home, "config")})
        r, w = os.pipe()
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nosyslog", f"--print-address={w}"],
                                    pass_fds=(w,), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.address = f.readline().strip()
        if not self.address:
            raise StandInError("dbus-daemon did not start")
        env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        password = os.urandom(18).hex()
        out = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=password,
                             env=env, capture_output=True, text=True, timeout=60)
        if out.returncode != 0:
            self.close()
            raise StandInError("gnome-keyring-daemon did not start: " + out.stderr[-500:])
        self.vars = {"DBUS_SESSION_BUS_ADDRESS": self.address}
        for line in out.stdout.splitlines():
            key, _, value = line.partition("=")
            if key == "GNOME_KEYRING_CONTROL":
                self.vars[key] = value

    def env(self):
        return dict(self.vars)

    def close(self):
        # The keyring daemon forks away from us; it is found by the home it was given.
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    mine = ("HOME=" + self.home).encode() in f.read().split(b"\0")
                if mine and pid != str(self.bus.pid):
                    os.kill(int(pid), signal.SIGTERM)
            except OSError:
                pass
        if self.bus.poll() is None:
            self.bus.send_signal(signal.SIGTERM)
            try:
                self.bus.wait(10)
            except subprocess.TimeoutExpired:
                self.bus.kill()
                self.bus.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def sign_in(session, user, password=None, attempts=3):
    """Signs the window in through its own `sign_in` command; the keyring's time limit can pass on
    a busy machine, so a refused store is tried again before the case stops."""
    last = None
    for _ in range(attempts):
        r = session.invoke("sign_in", {"email": user["email"], "password": password or user["password"]})
        if "ok" in r:
            return r["ok"]
        last = r["err"]
        if "KEYRING" not in json.dumps(last).upper():
            break
    raise StandInError(f"sign-in of {user['email']} refused: {last}")


class CloudTestCase(unittest.TestCase):
    """Tests that share one display, one tenant and one keyring per class. `device()` starts an
    application window on the tenant (a data directory of its own each time unless `env` is
    given, so two calls are two devices of one account) and closes it when the class ends;
    `users` (email → display name) are created before the first test, as `cls.user[email]`."""

    users = {}
    # Whether devices are told the tenant's own host name (what a keyless browser sign-in needs).
    own_host = False

    @classmethod
    def setUpClass(cls):
        import harness
        cls.harness = harness
        cls.tenant = StandIn.get().new_tenant()
        cls.user = {email: cls.tenant.create_user(email, display_name=name) for email, name in cls.users.items()}
        cls._closers = [cls.tenant.close]
        try:
            cls.display = harness.Display()
            cls._closers.append(cls.display.close)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def device(cls, env=None, keyring=None, wait=True, onboarding=False, extra=None):
        """A window of the application. Every device has a keyring of its own (as two machines do)
        unless one is passed; `extra` adds to its environment (a `harness.UrlHandlers().env`)."""
        if keyring is None:
            keyring = Keyring()
            cls._closers.append(keyring.close)
        s = cls.harness.Session(cls.display, cls.harness.APP_EXE, env=env,
                                extra_env={**cls.tenant.app_env(own_host=cls.own_host), **keyring.env(), **(extra or {})})
        cls._closers.append(s.close)
        if wait:
            s.wait_for_app(onboarding=onboarding)
        return s

    @classmethod
    def tearDownClass(cls):
        for close in reversed(cls._closers):
            try:
                close()
            except Exception:  # one failed close must not leave the others running
                pass
        cls._closers = []
