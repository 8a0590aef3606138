import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import zlib

import harness


png = harness.png


def decode_png(data):
    """Width, height and the RGBA (or RGB) pixel rows of an 8-bit PNG without interlacing."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(data):
        n = struct.unpack(">I", data[at:at + 4])[0]
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + n]
        if kind == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    assert depth == 8
    bpp = {2: 3, 6: 4}[ctype]
    raw = zlib.decompress(idat)
    rows, prev, stride = [], bytearray(w * bpp), w * bpp
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, bpp, rows


OPEN_EMPTY = """
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', arguments[0]);
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('the board did not open');
return board.id;
"""

# The board point under the window's centre, as the drop conversion makes it.
CENTRE_POINT = """
const r = document.querySelector('[data-testid="canvas-slot"]').getBoundingClientRect();
const v = window.__TOBREL_TEST__.editing.viewport();
return [(innerWidth / 2 - r.left - r.width / 2) / v.zoom + v.panX, (innerHeight / 2 - r.top - r.height / 2) / v.zoom + v.panY];
"""


def images_on_disk(s):
    folder = os.path.join(s.data_dir(), "local", "images")
    names = os.listdir(folder) if os.path.isdir(folder) else []
    return sorted(n for n in names if not n.startswith(".") and "_thumb" not in n)


class IntakeTest(harness.AppStartsTestCase):
    """Images arriving in the real window by drop and paste, board export through the real save
    dialog, and the first launch's welcome."""

    def put_on_clipboard(self, data, target):
        """The bytes on the X clipboard as another program offers them, served until the test ends."""
        clip = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", target, "-i"], stdin=subprocess.PIPE,
                                env=dict(os.environ, DISPLAY=self.display.name))
        clip.stdin.write(data)
        clip.stdin.close()
        self.addCleanup(lambda: harness.stop(clip))
        time.sleep(0.5)

    def copy_files_elsewhere(self, paths):
        """The files on the X clipboard as a file manager's copy offers them (its own file list and a
        URI list), served by another program until the test ends or the next copy."""
        if getattr(self, "files_source", None):
            harness.stop(self.files_source)
        uris = ["file://" + urllib.parse.quote(p) for p in paths]
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder, True)
        gnome, listed = os.path.join(folder, "gnome"), os.path.join(folder, "uris")
        with open(gnome, "w") as f:
            f.write("copy\n" + "\n".join(uris))
        with open(listed, "w") as f:
            f.write("".join(u + "\r\n" for u in uris))
        self.files_source = subprocess.Popen([harness.CLIPBOARD_SOURCE, "x-special/gnome-copied-files", gnome, "text/uri-list", listed],
                                             env=dict(os.environ, **harness.SANITIZER_ENV, DISPLAY=self.display.name),
                                             stdout=subprocess.PIPE)
        self.addCleanup(lambda: harness.stop(self.files_source))
        ready = self.files_source.stdout.readline()
        self.files_source.stdout.close()
        self.assertEqual(ready, b"ready\n")

    def test_files_copied_in_the_file_manager_pasted_with_ctrl_v(self):
        """A file manager's copy (its file list and a URI list, no picture and no text) pasted with
        Ctrl+V over the board: one picture is added as itself, two more as a batch side by side
        even with elements copied in the application waiting, and a file that is no picture says so."""
        s = self.start()
        s.run_async(OPEN_EMPTY, "Pasted files")
        folder = os.path.join(s.env.root, "My Pictures")
        os.makedirs(folder)
        paths = [os.path.join(folder, n) for n in ("first photo.png", "b.png", "c.png")]
        for i, p in enumerate(paths):
            with open(p, "wb") as f:
                f.write(png(90 + 10 * i, 60, (30 * i, 140, 220)))
        elements = lambda: s.execute("return window.__TOBREL_TEST__.editing.elements()")  # noqa: E731

        self.copy_files_elsewhere(paths[:1])
        s.click(s.find_by_test_id("canvas-slot"))
        self.assertEqual(harness.press_key(self.display, "Tobrel", "ctrl+v"), 0)
        s.wait_for("return window.__TOBREL_TEST__.editing.elements().length === 1", 60)
        self.assertEqual([(e["type"], e["originalWidth"]) for e in elements()], [("image", 90)])
        self.assertEqual(len(images_on_disk(s)), 1)

        # Copied here first: the editor's own paste then takes the newer file list.
        self.assertEqual(harness.press_key(self.display, "Tobrel", "ctrl+a"), 0)
        self.assertEqual(harness.press_key(self.display, "Tobrel", "ctrl+c"), 0)
        s.wait_for("return !!sessionStorage.length", 30)
        self.copy_files_elsewhere(paths[1:])
        self.assertEqual(harness.press_key(self.display, "Tobrel", "ctrl+v"), 0)
        s.wait_for("return window.__TOBREL_TEST__.editing.elements().length === 3", 60)
        els = elements()
        self.assertEqual(sorted(e["originalWidth"] for e in els), [90, 100, 110])
        for i, a in enumerate(els):
            for b in els[i + 1:]:
                self.assertTrue(a["x"] + a["width"] <= b["x"] or b["x"] + b["width"] <= a["x"] or
                                a["y"] + a["height"] <= b["y"] or b["y"] + b["height"] <= a["y"], (a, b))
        s.wait_for("return document.body.innerText.includes('2 images imported successfully.')", 30)
        self.assertEqual(len(images_on_disk(s)), 3)
        harness.shot(self.display, "intake-pasted-files")

        broken = os.path.join(folder, "broken.png")
        with open(broken, "w") as f:
            f.write("not a picture at all")
        self.copy_files_elsewhere([broken])
        s.execute("window.__TOBREL_TEST__.dismissToasts()")
        self.assertEqual(harness.press_key(self.display, "Tobrel", "ctrl+v"), 0)
        s.wait_for("""return document.body.innerText.includes('"broken.png" is not a picture the board can show')""", 30)
        self.assertEqual(len(elements()), 3)
        harness.shot(self.display, "intake-pasted-file-refused")

    def test_chosen_files_that_cannot_be_stored_say_why_by_name(self):
        """The image tool given a picture, a JPEG cut off halfway and a text file named .png: the
        picture is added and the result, not titled a plain success, names each failure's cause
        and file as the back end found them."""
        s = self.start()
        s.run_async(OPEN_EMPTY, "Refusals")
        good = os.path.join(s.env.root, "good.png")
        with open(good, "wb") as f:
            f.write(png(80, 60, (200, 90, 30)))
        broken = os.path.join(s.env.root, "broken.jpg")
        with open(broken, "wb") as f:
            # A JPEG's start of image and its first header, then nothing: cut off as a failed download is.
            f.write(b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
        notes = os.path.join(s.env.root, "notes.png")
        with open(notes, "w") as f:
            f.write("not a picture")
        s.wait_for("return !!document.querySelector('input[type=file][aria-label=\"Upload images\"]')", 60)
        field = s.elements("input[type=file][aria-label='Upload images']")[0]
        s.call("POST", f"/session/{s.id}/element/{field}/value", {"text": "\n".join([good, broken, notes])})
        s.wait_for("return window.__TOBREL_TEST__.toasts().some(t => t.title === 'Import Incomplete')", 60)
        text = s.execute("return document.body.innerText")
        self.assertIn("1 of 3 images imported successfully. 2 failed: ", text)
        self.assertIn("damaged or incomplete (broken.jpg)", text)
        self.assertIn("not a picture (notes.png)", text)
        self.assertEqual(len(s.execute("return window.__TOBREL_TEST__.editing.elements()")), 1)
        harness.shot(self.display, "intake-refusals-named")

    def test_paste_from_another_board_lands_in_view(self):
        """A note far off on one board, copied with Ctrl+C and pasted with Ctrl+V on another board,
        lands in the view (at the pointer) instead of at its far-off place."""
        s = self.start()
        s.run_async(OPEN_EMPTY, "Far off")
        s.test("act", "board", "addElement", {"id": "far", "type": "note", "x": 6000, "y": 4000, "width": 200, "height": 150,
                                             "rotation": 0, "zIndex": 1, "title": "", "content": "far away"})
        s.click(s.find_by_test_id("canvas-slot"))
        self.assertEqual(harness.press_key(self.display, "Tobrel", "ctrl+a"), 0)
        self.assertEqual(harness.press_key(self.display, "Tobrel", "ctrl+c"), 0)
        s.wait_for("return !!sessionStorage.length", 30)
        s.run_async(OPEN_EMPTY, "Pasted here")
        canvas = s.elements("canvas[role=application]")[0]
        r = s.rect(canvas)
        s.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "origin": "viewport", "x": int(r["x"] + r["width"] * 0.4), "y": int(r["y"] + r["height"] * 0.5), "duration": 0}]})
        self.assertEqual(harness.press_key(self.display, "Tobrel", "ctrl+v"), 0)
        s.wait_for("return window.__TOBREL_TEST__.editing.elements().length === 1", 30)
        e = s.execute("return window.__TOBREL_TEST__.editing.elements()[0]")
        left, top, right, bottom = s.execute(
            "const v = window.__TOBREL_TEST__.editing.viewport(); const hw = v.canvasWidth / 2 / v.zoom, hh = v.canvasHeight / 2 / v.zoom;"
            "return [v.panX - hw, v.panY - hh, v.panX + hw, v.panY + hh];")
        self.assertEqual(e["content"], "far away")
        self.assertTrue(left <= e["x"] and top <= e["y"] and e["x"] + e["width"] <= right and e["y"] + e["height"] <= bottom,
                        (e, (left, top, right, bottom)))
        harness.shot(self.display, "intake-paste-from-another-board")

    def test_many_chosen_files_on_an_empty_board_end_fitted(self):
        """Twelve pictures chosen with the image tool onto an empty board: each is shown as it
        comes, and the batch then fits the view to all of them."""
        s = self.start()
        s.run_async(OPEN_EMPTY, "Batch fit")
        paths = []
        for i in range(12):
            paths.append(os.path.join(s.env.root, f"batch{i}.png"))
            with open(paths[-1], "wb") as f:
                f.write(png(800, 600, (20 * i, 100, 180)))
        s.wait_for("return !!document.querySelector('input[type=file][aria-label=\"Upload images\"]')", 60)
        field = s.elements("input[type=file][aria-label='Upload images']")[0]
        s.call("POST", f"/session/{s.id}/element/{field}/value", {"text": "\n".join(paths)})
        s.wait_for("return window.__TOBREL_TEST__.editing.elements().length === 12", 120)
        all_in_view = """
const v = window.__TOBREL_TEST__.editing.viewport(), hw = v.canvasWidth / 2 / v.zoom, hh = v.canvasHeight / 2 / v.zoom;
return window.__TOBREL_TEST__.editing.elements().every(e => e.x >= v.panX - hw - 1 && e.y >= v.panY - hh - 1 &&
  e.x + e.width <= v.panX + hw + 1 && e.y + e.height <= v.panY + hh + 1);
"""
        s.wait_for(all_in_view, 30)
        self.assertLess(s.execute("return window.__TOBREL_TEST__.editing.viewport().zoom"), 1)
        harness.shot(self.display, "intake-batch-fit")

    def drop_three(self, s, scale):
        s.run_async(OPEN_EMPTY, f"Drop at {scale}")
        paths = []
        for i in range(3):
            paths.append(os.path.join(s.env.root, f"drop{i}.png"))
            with open(paths[-1], "wb") as f:
                f.write(png(120, 90, (40 * i, 120, 200)))
        # Taken before the drop: the batch then fits the view to what it added.
        cx, cy = s.execute(CENTRE_POINT)
        self.assertEqual(harness.drag_file(self.display, paths, "Tobrel"), 0, s.output())
        s.wait_for("return window.__TOBREL_TEST__.editing.elements().length === 3", 60)
        els = s.execute("return window.__TOBREL_TEST__.editing.elements()")
        info = (cx, cy, [(e["x"], e["y"], e["width"], e["height"]) for e in els], s.execute("return [innerWidth, innerHeight]"))
        # The first is centred on the drop point; the others lie beside it, none over another.
        first = min(els, key=lambda e: e["zIndex"])
        self.assertAlmostEqual(first["x"] + first["width"] / 2, cx, delta=1.5, msg=info)
        self.assertAlmostEqual(first["y"] + first["height"] / 2, cy, delta=1.5, msg=info)
        for i, a in enumerate(els):
            for b in els[i + 1:]:
                self.assertTrue(a["x"] + a["width"] <= b["x"] or b["x"] + b["width"] <= a["x"] or
                                a["y"] + a["height"] <= b["y"] or b["y"] + b["height"] <= a["y"], info)
        self.assertEqual(len(images_on_disk(s)), 3)
        self.assertEqual(s.execute("return devicePixelRatio"), scale)
        harness.shot(self.display, f"intake-drop-scale{scale}")

    def test_three_dropped_images_lie_side_by_side_at_the_drop_point(self):
        self.drop_three(self.start(), 1)

    def test_three_dropped_images_lie_side_by_side_at_the_drop_point_at_scale_2(self):
        env = harness.Env(self.display, {"GDK_SCALE": "2"})
        self.addCleanup(env.close)
        self.drop_three(self.start(env), 2)

    def test_dropped_svg_is_stored_without_script_or_handler(self):
        s = self.start()
        s.run_async(OPEN_EMPTY, "SVG")
        path = os.path.join(s.env.root, "hostile.svg")
        with open(path, "w") as f:
            f.write('<svg xmlns="http://www.w3.org/2000/svg" width="80" height="60" onload="alert(1)">'
                    '<script>alert(2)</script><rect width="80" height="60" fill="#c33"/></svg>')
        self.assertEqual(harness.drag_file(self.display, path, "Tobrel"), 0, s.output())
        s.wait_for("return window.__TOBREL_TEST__.editing.elements().length === 1", 60)
        names = images_on_disk(s)
        self.assertEqual(len(names), 1, names)
        with open(os.path.join(s.data_dir(), "local", "images", names[0]), "rb") as f:
            stored = f.read()
        self.assertIn(b"<rect", stored)
        self.assertNotIn(b"script", stored)
        self.assertNotIn(b"onload", stored)

    def test_image_tool_chosen_files_are_stored_and_cascade_in_their_order(self):
        """The image tool's chooser answers with five pictures and a text file (set on its file
        input as the chooser sets it): the pictures are stored, stack in the chosen order and
        each takes room of its own (none covers another); the text file is only counted."""
        s = self.start()
        s.run_async(OPEN_EMPTY, "Image tool")
        paths = []
        for i in range(5):
            paths.append(os.path.join(s.env.root, f"tool{i}.png"))
            with open(paths[-1], "wb") as f:
                f.write(png(60 + 10 * i, 40, (50 * i, 90, 160)))
        paths.insert(2, os.path.join(s.env.root, "notes.txt"))
        with open(paths[2], "w") as f:
            f.write("not a picture")
        s.wait_for("return !!document.querySelector('input[type=file][aria-label=\"Upload images\"]')", 60)
        el = s.call("POST", f"/session/{s.id}/element", {"using": "css selector", "value": 'input[type=file][aria-label="Upload images"]'})
        s.call("POST", f"/session/{s.id}/element/{next(iter(el.values()))}/value", {"text": "\n".join(paths)})
        s.wait_for("return window.__TOBREL_TEST__.editing.elements().length === 5", 60)
        els = sorted(s.execute("return window.__TOBREL_TEST__.editing.elements()"), key=lambda e: e["zIndex"])
        self.assertEqual([e["originalWidth"] for e in els], [60, 70, 80, 90, 100])
        for i, a in enumerate(els):
            for b in els[i + 1:]:
                apart = (a["x"] + a["width"] <= b["x"] or b["x"] + b["width"] <= a["x"] or
                         a["y"] + a["height"] <= b["y"] or b["y"] + b["height"] <= a["y"])
                self.assertTrue(apart, (a, b))
        self.assertEqual(len(images_on_disk(s)), 5)
        s.wait_for("return document.body.innerText.includes('1 skipped (.txt)')", 30)
        harness.shot(self.display, "intake-image-tool")

    def test_clipboard_image_pasted_with_ctrl_v(self):
        s = self.start()
        s.run_async(OPEN_EMPTY, "Paste")
        self.put_on_clipboard(png(64, 40, (10, 200, 90)), "image/png")
        canvas = s.find_by_test_id("canvas-slot")
        s.click(canvas)
        self.assertEqual(harness.press_key(self.display, "Tobrel", "ctrl+v"), 0)
        s.wait_for("return window.__TOBREL_TEST__.editing.elements().length === 1", 60)
        e = s.execute("return window.__TOBREL_TEST__.editing.elements()[0]")
        self.assertEqual((e["type"], e["originalWidth"], e["originalHeight"]), ("image", 64, 40))
        self.assertEqual(len(images_on_disk(s)), 1, (images_on_disk(s), s.execute("return window.__TOBREL_TEST__.editing.elements()")))

    def answer_open_dialog(self, path, titles=("Open", "Select Files", "Select File")):
        """Waits for a file chooser, types `path` into its location field and opens it, as a person
        would with the keyboard."""
        deadline = time.time() + 60
        while True:
            title = next((t for t in titles if any(v for _, _, _, v in harness.windows(self.display, t))), None)
            if title:
                break
            if time.time() > deadline:
                raise AssertionError("no file chooser appeared")
            time.sleep(0.1)
        time.sleep(0.5)
        for step in (lambda: harness.press_key(self.display, title, "ctrl+l"), lambda: harness.type_text(self.display, title, path),
                     lambda: harness.press_key(self.display, title, "Return")):
            self.assertEqual(step(), 0)

    def test_new_images_land_wholly_in_view_and_cover_nothing(self):
        """Choose files on the empty board, the toolbar's image tool and two pastes: every new image
        lies wholly in the view and covers no element there before it."""
        s = self.start()
        # Wide enough for the toolbar's image tool to show without scrolling the tools.
        s.set_window_size(1040, 700)
        time.sleep(0.5)
        s.run_async(OPEN_EMPTY, "Placing")
        s.test("act", "settings", "setShowGrid", False)
        paths = []
        for i in range(2):
            paths.append(os.path.join(s.env.root, f"chosen{i}.png"))
            with open(paths[-1], "wb") as f:
                f.write(png(800, 600, (200, 60 + 80 * i, 40)))
        view = ("const v = window.__TOBREL_TEST__.editing.viewport(); const hw = v.canvasWidth / 2 / v.zoom, hh = v.canvasHeight / 2 / v.zoom;"
                "return [v.panX - hw, v.panY - hh, v.panX + hw, v.panY + hh];")
        count = lambda: len(s.execute("return window.__TOBREL_TEST__.editing.elements()"))  # noqa: E731

        def check_last(what):
            els = s.execute("return window.__TOBREL_TEST__.editing.elements()")
            new, before = els[-1], els[:-1]
            left, top, right, bottom = s.execute(view)
            box = (new["x"], new["y"], new["x"] + new["width"], new["y"] + new["height"])
            self.assertTrue(left - 0.5 <= box[0] and top - 0.5 <= box[1] and box[2] <= right + 0.5 and box[3] <= bottom + 0.5,
                            (what, box, (left, top, right, bottom)))
            for e in before:
                apart = (box[2] <= e["x"] or e["x"] + e["width"] <= box[0] or box[3] <= e["y"] or e["y"] + e["height"] <= box[1])
                self.assertTrue(apart, (what, box, e))
            harness.shot(self.display, "intake-placed-" + what)

        # The empty board's "Choose files".
        s.click(s.find_by_name("Choose files", css="button"))
        self.answer_open_dialog(paths[0])
        s.wait_for("return window.__TOBREL_TEST__.editing.elements().length === 1", 60)
        check_last("choose-files")
        # A note and a link where the view's centre now is, then the toolbar's image tool.
        cx, cy = s.execute("const v = window.__TOBREL_TEST__.editing.viewport(); return [v.panX, v.panY];")
        for e in ({"id": "n", "type": "note", "x": cx - 100, "y": cy - 60, "width": 200, "height": 150, "rotation": 0, "zIndex": 5, "title": "", "content": "n"},
                  {"id": "l", "type": "link", "x": cx + 120, "y": cy - 60, "width": 300, "height": 100, "rotation": 0, "zIndex": 6,
                   "linkType": "url", "label": "L", "url": "https://example.org/"}):
            s.test("act", "board", "addElement", e)
        # The tool's file input, given the file the way the driver chooses files for a page (a
        # page's file chooser does not open under automation).
        field = s.elements("input[type=file][aria-label='Upload images']")[0]
        s.call("POST", f"/session/{s.id}/element/{field}/value", {"text": paths[1]})
        s.wait_for("return window.__TOBREL_TEST__.editing.elements().length === 4", 60)
        check_last("image-tool")
        # Two pastes with the pointer over the board.
        self.put_on_clipboard(png(400, 300, (10, 200, 90)), "image/png")
        for n in (5, 6):
            canvas = s.elements("canvas[role=application]")[0]
            r = s.rect(canvas)
            s.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                {"type": "pointerMove", "origin": "viewport", "x": int(r["x"] + r["width"] * 0.3), "y": int(r["y"] + r["height"] * 0.6), "duration": 0}]})
            self.assertEqual(harness.press_key(self.display, "Tobrel", "ctrl+v"), 0)
            s.wait_for(f"return window.__TOBREL_TEST__.editing.elements().length === {n}", 60)
            check_last(f"paste-{n - 4}")

    def test_clipboard_text_pasted_with_ctrl_v_becomes_a_note_on_disk(self):
        s = self.start()
        board_id = s.run_async(OPEN_EMPTY, "Text paste")
        self.put_on_clipboard(b"written in another program", "UTF8_STRING")
        s.click(s.find_by_test_id("canvas-slot"))
        self.assertEqual(harness.press_key(self.display, "Tobrel", "ctrl+v"), 0)
        s.wait_for("return window.__TOBREL_TEST__.editing.elements().length === 1", 60)
        e = s.execute("return window.__TOBREL_TEST__.editing.elements()[0]")
        self.assertEqual((e["type"], e["content"]), ("note", "written in another program"))
        path = os.path.join(s.data_dir(), "local", "boards", f"board-{board_id}.json")
        deadline = time.time() + 60
        while time.time() < deadline:
            with open(path) as f:
                if "written in another program" in f.read():
                    break
            time.sleep(0.5)
        else:
            self.fail("the pasted note was not saved")
        harness.shot(self.display, "intake-text-paste")

    def test_getting_started_list_sits_above_the_footer_beside_the_sidebar(self):
        s = self.start(onboarding=True)
        s.find_by_test_id("welcome", timeout=30)
        s.click(s.find_by_name("Start with an empty board", css="button"))
        place = """
const q = (id) => document.querySelector(`[data-testid=${id}]`)?.getBoundingClientRect();
const list = q('checklist'), footer = q('app-footer'), content = q('shell-content');
return list && footer && content ? [list.left - content.left, footer.top - list.bottom, content.left] : null;
"""
        s.wait_for(f"const p = (() => {{{place}}})(); return !!p && p[2] > 0", 60)
        self.assertEqual(s.execute(place)[:2], [16, 16])
        harness.shot(self.display, "onboarding-checklist")
        s.click(s.find_by_name("Collapse sidebar", css="button"))
        s.wait_for(f"const p = (() => {{{place}}})(); return !!p && p[2] === 0 && p[0] === 16", 20)
        self.assertEqual(s.execute(place), [16, 16, 0])
        harness.shot(self.display, "onboarding-checklist-no-sidebar")

    def export_png(self, s, path, transparent):
        s.execute("window.__TOBREL_TEST__.editing.openExport()")
        dialog = s.find_by_test_id("export-dialog")
        if transparent:
            switch = s.find_by_name("Transparent background", css="button[role=switch]")
            s.click(switch)
            self.assertEqual(s.call("GET", f"/session/{s.id}/element/{switch}/attribute/aria-checked"), "true")
        s.wait_for("return [...document.querySelectorAll('[data-testid=export-dialog] button')].some(b => b.textContent === 'Export' && !b.disabled)", 30)
        s.click(s.find_by_name("Export", css="[data-testid=export-dialog] button"))
        harness.answer_save_dialog(self.display, path)
        s.wait_for("return window.__TOBREL_TEST__.toasts().some(t => t.title === 'Export Complete')", 60)
        del dialog
        with open(path, "rb") as f:
            return decode_png(f.read())

    def test_png_export_through_the_real_save_dialog(self):
        s = self.start()
        s.run_async(OPEN_EMPTY, "Export")
        s.run_async("""await window.__TOBREL_TEST__.act('board', 'addElement', {id: 'n1', type: 'note', x: 0, y: 0,
            width: 300, height: 48, rotation: 0, zIndex: 1, title: '', content: 'Exported note'});""")
        folder = os.path.join(s.env.root, "exports")
        os.makedirs(folder)
        w, h, bpp, rows = self.export_png(s, os.path.join(folder, "plain.png"), False)
        self.assertEqual((w, h), (340, 88))
        harness.shot(self.display, "intake-export-dialog")
        s.execute("window.__TOBREL_TEST__.dismissToasts()")
        w, h, bpp, rows = self.export_png(s, os.path.join(folder, "clear.png"), True)
        self.assertEqual((w, h, bpp), (340, 88, 4))
        self.assertEqual(rows[0][3], 0)

    def test_pdf_export_under_its_pixel_cap_is_written_and_over_it_refused(self):
        s = self.start()
        s.run_async(OPEN_EMPTY, "Wide")
        s.run_async("""await window.__TOBREL_TEST__.act('board', 'addElement', {id: 'n1', type: 'note', x: 0, y: 0,
            width: 8000, height: 4000, rotation: 0, zIndex: 1, title: '', content: 'Wide note'});""")
        folder = os.path.join(s.env.root, "exports")
        os.makedirs(folder)
        # 8,040 x 4,040 at 3x is 292.3 M pixels, over the 268.4 M a picture may have; 1x is 32.5 M,
        # drawn in several bands.
        for scale, toast, written in (("3x", "Export Failed", False), ("1x", "Export Complete", True)):
            path = os.path.join(folder, f"wide-{scale}.pdf")
            s.execute("window.__TOBREL_TEST__.dismissToasts(); window.__TOBREL_TEST__.editing.openExport()")
            s.find_by_test_id("export-dialog")
            s.execute("[...document.querySelectorAll('[data-testid=export-dialog] [role=radio]')]"
                      ".find(b => b.textContent.startsWith('PDF')).click()")
            s.click(s.find_by_name(scale, css="[data-testid=export-dialog] button"))
            s.wait_for("return [...document.querySelectorAll('[data-testid=export-dialog] button')].some(b => b.textContent === 'Export' && !b.disabled)", 30)
            s.click(s.find_by_name("Export", css="[data-testid=export-dialog] button"))
            harness.answer_save_dialog(self.display, path)
            s.wait_for(f"return window.__TOBREL_TEST__.toasts().some(t => t.title === '{toast}')", 240)
            self.assertEqual(os.path.exists(path), written)
            if not written:
                s.wait_for("return document.body.innerText.includes("
                           "'The picture would be too large at 3x. The largest scale that fits is 2.8x.')", 10)
        with open(os.path.join(folder, "wide-1x.pdf"), "rb") as f:
            self.assertTrue(f.read(5) == b"%PDF-")

    def test_first_launch_welcome_and_sample_board(self):
        env = harness.Env(self.display)
        self.addCleanup(env.close)
        s = self.start(env, onboarding=True)
        welcome = s.find_by_test_id("welcome", timeout=30)
        self.assertIn("Welcome to Tobrel", s.call("GET", f"/session/{s.id}/element/{welcome}/text"))
        harness.shot(self.display, "intake-welcome")
        s.click(s.find_by_name("Open the sample board", css="button"))
        s.wait_for("return window.__TOBREL_TEST__.editing.elements().length === 8", 120)
        self.assertEqual(len(images_on_disk(s)), 8)
        s.wait_for("return !document.querySelector('[data-testid=welcome]')", 20)
        harness.shot(self.display, "intake-sample-board")
        s.close()
        s = self.start(env, onboarding=True)
        s.wait_for("return window.__TOBREL_TEST__.onboarding().welcomeCompleted === true", 20)
        time.sleep(2)
        self.assertEqual(s.elements("[data-testid=welcome]"), [])


if __name__ == "__main__":
    unittest.main()
