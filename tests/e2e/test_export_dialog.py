import base64
import os
import time
import unittest

import harness


class ExportDialogTest(harness.SessionTestCase):
    """The export commands on the real save dialog: a name typed with real keys is the one file a
    save may write; cancelling answers null."""

    def start_pick(self, extension):
        self.s.execute("""
            window.__pick = undefined;
            window.__TOBREL_BRIDGE__.invoke('pick_export_path', {defaultName: 'board.png', extension: arguments[0]})
                .then(v => { window.__pick = {ok: v}; }, e => { window.__pick = {err: e}; });""", extension)

    def wait_for_dialog(self):
        deadline = time.time() + 60
        while time.time() < deadline:
            if any(viewable for _, _, _, viewable in harness.windows(self.display, "Save")):
                time.sleep(0.5)  # the dialog's widgets are realised after the window is mapped
                return
            time.sleep(0.1)
        raise AssertionError("no save dialog appeared\n" + self.s.output())

    def pick_result(self):
        self.s.wait_for("return window.__pick !== undefined", 60)
        return self.s.execute("return window.__pick")

    def save(self, path, data):
        return self.s.run_async("""
            try {
                const bytes = new TextEncoder().encode(arguments[1]);
                return {ok: await window.__TOBREL_BRIDGE__.invoke('save_export_file', bytes,
                                                                  {headers: {'x-export-path': arguments[0]}})};
            } catch (e) { return {err: e}; }""", base64.b64encode(path.encode()).decode(), data)

    def test_typed_name_is_written_once(self):
        folder = os.path.join(self.s.env.root, "exports")
        os.makedirs(folder)
        path = os.path.join(folder, "typed-name.png")
        self.start_pick("PNG")
        harness.answer_save_dialog(self.display, path)
        self.assertEqual(self.pick_result(), {"ok": path}, self.s.output())
        self.assertEqual(self.save(path, "rendered png"), {"ok": None})
        with open(path) as f:
            self.assertEqual(f.read(), "rendered png")
        refused = self.save(path, "again")
        self.assertEqual(refused, {"err": "Export path was not issued by the save dialog; re-open the export dialog"})

    def test_cancel_answers_null(self):
        self.start_pick("pdf")
        self.wait_for_dialog()
        self.assertEqual(harness.press_key(self.display, "Save", "Escape"), 0)
        self.assertEqual(self.pick_result(), {"ok": None})
        deadline = time.time() + 30
        while any(v for _, _, _, v in harness.windows(self.display, "Save")) and time.time() < deadline:
            time.sleep(0.1)
        self.assertFalse(any(v for _, _, _, v in harness.windows(self.display, "Save")))

    def test_pdf_holds_the_picture_the_png_export_shows(self):
        # 250 generated elements at 3x: 16,642 x 1,510 px, drawn for the PDF in two bands (the
        # second a partial one). The PDF's one image must be the PNG export's picture row for row.
        self.s.wait_for_app()
        out = self.s.run_async(r"""
            const t = window.__TOBREL_TEST__;
            const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
            const png = await t.exportBench('png', 3, 250, {keep: true, reference: false});
            const pdf = await t.exportBench('pdf', 3, 250, {keep: true, reference: false});
            const file = bytes(pdf.base64);
            const text = new TextDecoder('latin1').decode(file);
            const at = text.indexOf('/Subtype /Image');
            const dictStart = text.lastIndexOf('<<', at);
            const dictEnd = text.indexOf('stream', at);
            const dict = text.slice(dictStart, dictEnd);
            const num = (k) => Number(new RegExp('/' + k + ' (\\d+)').exec(dict)[1]);
            const start = dictEnd + (text[dictEnd + 6] === '\r' ? 8 : 7);
            const data = file.subarray(start, start + num('Length'));
            const rgb = new Uint8Array(await new Response(new Blob([data]).stream().pipeThrough(new DecompressionStream('deflate'))).arrayBuffer());
            const bitmap = await createImageBitmap(new Blob([bytes(png.base64)], {type: 'image/png'}));
            const canvas = document.createElement('canvas');
            canvas.width = bitmap.width;
            canvas.height = bitmap.height;
            const ctx = canvas.getContext('2d');
            ctx.drawImage(bitmap, 0, 0);
            const rgba = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
            let differing = 0, maxRowDiffering = 0, row = 0, inRow = 0;
            for (let p = 0; p < bitmap.width * bitmap.height; p++) {
                const y = Math.floor(p / bitmap.width);
                if (y !== row) { maxRowDiffering = Math.max(maxRowDiffering, inRow); inRow = 0; row = y; }
                let d = 0;
                for (let c = 0; c < 3; c++) d = Math.max(d, Math.abs(rgb[p * 3 + c] - rgba[p * 4 + c]));
                if (d > 8) { differing++; inRow++; }
            }
            const images = (text.match(/\/Subtype \/Image/g) || []).length;
            return {images, width: num('Width'), height: num('Height'), filter: /\/Filter \/FlateDecode/.test(dict),
                    png: [bitmap.width, bitmap.height], pdfSize: [pdf.width, pdf.height], rgbLength: rgb.length,
                    differing, maxRowDiffering: Math.max(maxRowDiffering, inRow), inked: rgba.filter((v, i) => i % 4 === 0 && v < 128).length};
        """)
        self.assertEqual(out["images"], 1, out)
        self.assertEqual([out["width"], out["height"]], [16642, 1510], out)
        self.assertEqual(out["png"], [16642, 1510], out)
        self.assertTrue(out["filter"], out)
        self.assertEqual(out["rgbLength"], 16642 * 1510 * 3, out)
        # The picture has content (dark text and swatches), so equal pixels are not two blanks.
        self.assertGreater(out["inked"], 100000, out)
        # The renderers' antialiasing may differ in a few edge pixels, never in a band of them.
        self.assertLess(out["differing"], 16642 * 1510 // 1000, out)
        self.assertLess(out["maxRowDiffering"], 200, out)


if __name__ == "__main__":
    unittest.main()
