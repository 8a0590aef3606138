"""A signed-in window of the sync tests, with the page's commands recorded from its start: the
footer's sync status and button, the periodic pull, boards made, edited and opened through the
page, and toasts as the window rendered them."""
import json
import time

import collab
import harness
import standin

EL = "element-6066-11e4-a52e-4f735466cecf"
# The periodic pull runs every 60 s; a case that must not meet one on B starts right after one.
PULL_EVERY = 60


def note(element_id, text):
    return {"id": element_id, "type": "note", "x": 0, "y": 0, "width": 200, "height": 150, "rotation": 0,
            "zIndex": 0, "title": "", "content": text}


class Device:
    """One window of the account, with the page's commands recorded from its start."""

    def __init__(self, case, name, email="alice@standin.test"):
        self.case = case
        self.name = name
        # Signed in through the sign-in dialog, as a user does on each machine.
        self.window = collab.Window(case, case.user[email])
        self.s = self.window.s
        self.s.execute("window.__TOBREL_TEST__.editing.recordCommands();")
        self.s.wait_for("return !document.querySelector('[data-testid=initial-sync-overlay]')", 120)

    def pid(self):
        return harness.children(self.s.driver.pid)[0]

    def focus(self):
        if harness.focus_window(self.case.display, "Tobrel", self.pid()) != 0:
            raise AssertionError(f"{self.name}: no window to focus")

    def editing(self, op, *args):
        return self.s.run_async("return await window.__TOBREL_TEST__.editing[arguments[0]](...arguments[1]);", op, list(args))

    def calls(self, name):
        return sum(1 for r in self.editing("recorded") if r["name"] == name)

    def status(self):
        return self.s.execute(
            "const b = document.querySelector('[data-testid=sync-status]');"
            "return b && {status: b.dataset.status, label: b.textContent, error: b.getAttribute('data-error-message')};")

    def wait_status(self, *statuses, timeout=90):
        self.s.wait_for("const b = document.querySelector('[data-testid=sync-status]');"
                        f"return !!b && {json.dumps(list(statuses))}.includes(b.dataset.status);", timeout)
        return self.status()

    def wait_label(self, label, timeout=90):
        """The footer's sync button showing this text (a state it may already be in says nothing
        about a change that is still under way)."""
        self.s.wait_for("const b = document.querySelector('[data-testid=sync-status]');"
                        f"return !!b && b.textContent === {json.dumps(label)};", timeout)
        return self.status()

    def sync_now(self):
        """The footer's button, as a user clicks it; waits for that sync to end. A pull that starts
        just before the click leaves the button disabled, so the click is made again after it."""
        before = self.calls("sync_all")
        deadline = time.time() + 120
        while self.calls("sync_all") == before:
            if time.time() > deadline:
                raise AssertionError(f"{self.name}: the footer's sync did not start")
            self.wait_status("idle", "pending", "error")
            self.s.click(self.s.find_by_test_id("sync-status"))
            clicked = time.time()
            while self.calls("sync_all") == before and time.time() - clicked < 5:
                time.sleep(0.2)
        while self.status()["status"] == "syncing":
            if time.time() > deadline:
                raise AssertionError(f"{self.name}: the footer's sync did not end")
            time.sleep(0.2)
        return self.status()

    def after_periodic_pull(self):
        """Waits for the next periodic pull to end; answers when its start was seen. The one after
        it starts a minute after that start."""
        before = self.calls("sync_from_cloud")
        deadline = time.time() + PULL_EVERY + 60
        started = None
        while started is None or self.status()["status"] == "syncing":
            if time.time() > deadline:
                raise AssertionError(f"{self.name}: no periodic pull")
            if started is None and self.calls("sync_from_cloud") > before:
                started = time.time()
            time.sleep(0.2)
        return started

    def replies(self, name):
        """The replies of the recorded calls of one command, in order (None while one runs)."""
        return [r["reply"] for r in self.editing("recorded") if r["name"] == name]

    def boards(self):
        return self.s.invoke("list_boards")["ok"]

    def board(self, name):
        found = [b for b in self.boards() if b["name"] == name]
        return found[0] if found else None

    def wait_board(self, name, timeout=90):
        deadline = time.time() + timeout
        while not self.board(name):
            if time.time() > deadline:
                raise AssertionError(f"{self.name} does not list {name!r}: {[b['name'] for b in self.boards()]}")
            time.sleep(0.3)
        return self.board(name)

    def doc(self, board_id):
        return self.s.invoke("get_board", {"boardId": board_id})["ok"]

    def texts(self, board_id):
        return [e.get("content") for e in self.doc(board_id)["elements"] if e["type"] == "note"]

    def save(self, doc):
        reply = self.s.invoke("save_board", {"boardData": doc})
        if reply != {"ok": True}:
            raise AssertionError(f"{self.name}: save_board answered {reply}")

    def edit_note(self, board_id, text):
        """The board's one note rewritten and saved through the back end, as the editor's save does."""
        doc = self.doc(board_id)
        for e in doc["elements"]:
            if e["type"] == "note":
                e["content"] = text
        self.save(doc)

    def create(self, name, elements):
        board = self.editing("boards", "createNewBoard", name)
        self.save({"board": board, "elements": elements})
        return board

    def open(self, board_id):
        if not self.editing("boards", "loadBoardData", board_id):
            raise AssertionError(f"{self.name}: board {board_id} did not open")

    def toasts(self):
        return self.s.execute("return window.__TOBREL_TEST__.toasts()")

    def dismiss_toasts(self):
        self.s.execute("window.__TOBREL_TEST__.dismissToasts()")

    def wait_toast(self, title, timeout=90):
        """The toast as shown: its kind, and the title and message the window rendered."""
        self.s.wait_for("return window.__TOBREL_TEST__.toasts().some(t => t.title === %s)" % json.dumps(title), timeout)
        shown = ("const t = Array.from(document.querySelectorAll('[data-sonner-toast]'))"
                 ".find(t => (t.querySelector('[data-title]') || {}).textContent === arguments[0]);"
                 "return t && {title: t.querySelector('[data-title]').textContent,"
                 " message: (t.querySelector('[data-description]') || {}).textContent || null};")
        self.s.wait_for(shown.replace("arguments[0]", json.dumps(title)), timeout)
        toast = self.s.execute(shown, title)
        toast["type"] = [t for t in self.toasts() if t["title"] == title][0]["type"]
        return toast

    def shot(self, name):
        # The screen (TOBREL_SHOTS=dir): B is the window on top once it has had the focus.
        harness.shot(self.case.display, name)

    def click_named(self, name, css="button"):
        self.s.click(self.s.find_by_name(name, css=css, timeout=60))


class OwnersWindowAndAnEditor(standin.CloudTestCase):
    """Alice's window (`cls.a`) and Bob, who writes through the service's REST interface as another
    client would."""

    users = {"alice@standin.test": "Alice", "bob@standin.test": "Bob"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            # Pulls only when the window syncs (the footer's button), never from the socket.
            cls.tenant._c("POST", "/realtime/settings", {"refuseJoins": True})
            cls.a = Device(cls, "A")
        except Exception:
            cls.tearDownClass()
            raise
