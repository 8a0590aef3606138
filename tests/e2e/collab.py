"""Steps the collaboration tests share: a signed-in window, a synced board, the board menu.

Every wait polls for the state it needs with a limit far above what it takes alone: the files run
beside others on the sanitizer build, where a sign-in or a first sync can take minutes."""
import json
import subprocess
import time

import harness
import standin

EL = "element-6066-11e4-a52e-4f735466cecf"

class Window:
    def __init__(self, case, user):
        self.case = case
        self.user = user
        self.s = case.device()
        self.s.execute("window.__TOBREL_TEST__.editing.recordCommands()")
        # Signed in as a user does, through the sign-in dialog.
        self.click_named("Enable Cloud Sync", timeout=90)
        self.s.wait_for("return !!document.querySelector('#signin-password')", timeout=60)
        self.s.settle()
        self.focus_and_type("#signin-email", user["email"])
        self.focus_and_type("#signin-password", user["password"])
        self.s.press("Enter")
        self.s.wait_for("return !!document.querySelector('[aria-label=\"User menu\"]')", timeout=180)
        self.wait_first_sync()

    @classmethod
    def of(cls, case, user):
        """The test class's window signed in as `user`: started at its first use and kept for the
        class's later cases, back on the board list with no dialog, menu or toast open."""
        kept = type(case).__dict__.get("_collab_windows")
        if kept is None:
            kept = {}
            setattr(type(case), "_collab_windows", kept)
        w = kept.get(user["email"])
        if w is not None:
            w.case = case
            try:
                w.put_away()
                return w
            except Exception:  # the window died in an earlier case: a new one
                w.close()
        w = cls(case, user)
        kept[user["email"]] = w
        return w

    def close(self):
        kept = type(self.case).__dict__.get("_collab_windows") or {}
        if kept.get(self.user["email"]) is self:
            del kept[self.user["email"]]
        self.s.close()

    OPEN = "return !!document.querySelector('[role=dialog], [role=alertdialog], [role=menu]')"

    def put_away(self):
        """Closes what an earlier step left open (nested dialogs close one Escape at a time)."""
        for _ in range(6):
            if not self.s.execute(self.OPEN):
                break
            self.s.press("Escape")
            self.s.settle()
        self.s.wait_for(self.OPEN.replace("return !!", "return !"), timeout=30)
        self.s.execute("window.__TOBREL_TEST__.dismissToasts()")

    # The sign-in starts the first sync of this device; it uploads every local board and reloads the
    # list when done. A step that makes or lists boards before then races it.
    FIRST_SYNC_DONE = """
        if (document.querySelector('[data-testid=initial-sync-overlay]')) return false;
        const r = window.__TOBREL_TEST__.editing.recorded();
        const i = r.findIndex(c => c.name === 'sync_all' && c.reply !== null);
        return i >= 0 && r.slice(i + 1).some(c => c.name === 'list_boards' && c.reply !== null);"""

    def wait_first_sync(self, timeout=240):
        try:
            self.s.wait_for(self.FIRST_SYNC_DONE, timeout=timeout)
        except AssertionError:
            names = self.s.execute("return window.__TOBREL_TEST__.editing.recorded().map(c => c.name + (c.reply === null ? '…' : ''))")
            raise AssertionError(f"the first sync after signing in did not end; the page sent {names}") from None

    def focus_and_type(self, css, text):
        self.s.execute("document.querySelector(arguments[0]).focus()", css)
        self.s.actions({"type": "key", "id": "keyboard", "actions":
                        [a for ch in text for a in ({"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch})]})

    def click_named(self, name, css="button", timeout=60):
        for attempt in range(3):
            try:
                return self.s.click(self.s.find_by_name(name, css=css, timeout=timeout))
            except harness.WebDriverError as e:
                if "stale" not in str(e) or attempt == 2:
                    raise
                time.sleep(0.2)

    def click_starting(self, css, prefix, timeout=90):
        """Clicks the first element matched by `css` whose text starts with `prefix`."""
        self.s.wait_for("return Array.from(document.querySelectorAll(arguments[0])).some(e => e.textContent.trim().startsWith(arguments[1]))".replace("arguments[0]", json.dumps(css)).replace("arguments[1]", json.dumps(prefix)), timeout)
        el = self.s.execute("return Array.from(document.querySelectorAll(arguments[0])).find(e => e.textContent.trim().startsWith(arguments[1]))", css, prefix)
        self.s.click(next(iter(el.values())))

    def press(self, *keys):
        self.s.press(*keys)

    def toast(self, title, timeout=90):
        self.s.wait_for("return window.__TOBREL_TEST__.toasts().some(t => t.title === %s)" % json.dumps(title), timeout)

    def type_into(self, el, text):
        self.s.click(el)
        self.s.actions({"type": "key", "id": "keyboard", "actions":
                        [a for ch in text for a in ({"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch})]})

    def reload_list(self):
        self.s.run_async("const b = await window.__TOBREL_TEST__.invoke('list_boards'); await window.__TOBREL_TEST__.act('app', 'setBoards', b);")

    def push(self, board_id):
        """Syncs the board to the cloud, again while a periodic pull holds it (the guard refuses a
        sync of the board meanwhile)."""
        deadline = time.time() + 240
        while True:
            r = self.s.invoke("sync_to_cloud", {"boardId": board_id})
            if "ok" in r or "already being synced" not in json.dumps(r) or time.time() > deadline:
                break
            time.sleep(0.5)
        assert "ok" in r, r

    def create_synced(self, name):
        """A board made here and pushed to the cloud; answers its list entry."""
        board = self.s.invoke("create_board", {"name": name})["ok"]
        self.push(board["id"])
        self.reload_list()
        listed = [b for b in self.s.invoke("list_boards")["ok"] if b["id"] == board["id"]][0]
        assert listed.get("cloudId") or listed.get("synced"), listed
        return listed

    def open_row_menu(self, name):
        row = self.s.find_by_name(name, css="[data-testid=board-row]")
        menu = self.s.execute("return arguments[0].querySelector('[aria-label=\"Board options\"]')", {EL: row})
        self.s.execute("arguments[0].scrollIntoView({block: 'nearest'})", {EL: row})
        self.s.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "origin": {EL: row}, "x": 0, "y": 0, "duration": 0}]})
        self.s.click(next(iter(menu.values())))

    def text(self, css):
        return self.s.execute("return Array.from(document.querySelectorAll(arguments[0])).map(e => e.textContent)", css)

    def clipboard(self):
        out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env={"DISPLAY": self.case.display.name},
                             capture_output=True, timeout=10)
        return out.stdout.decode(errors="replace")
