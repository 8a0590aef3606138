import sys
import unittest

import harness


def nested_uses(levels):
    """An SVG whose <use> references nest `levels` deep, ten to a level: 10**levels drawn copies."""
    s = '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="64" height="64">'
    s += '<defs><g id="a0"><rect x="1" y="1" width="8" height="8" fill="#c33"/></g>'
    for level in range(1, levels + 1):
        s += f'<g id="a{level}">' + f'<use xlink:href="#a{level - 1}"/>' * 10 + '</g>'
    return s + f'</defs><use href="#a{levels}"/></svg>'


# Saves the SVG through the real bridge; a stored one is loaded back and drawn onto a canvas. The
# reply says what happened and how long the page took until its next frame.
SAVE_AND_DRAW = r"""
const [id, svg] = arguments;
const bridge = window.__TOBREL_BRIDGE__;
const frame = () => new Promise(r => requestAnimationFrame(() => r()));
const t0 = performance.now();
let saved;
try {
  saved = await bridge.invoke('save_image', new TextEncoder().encode(svg),
    {headers: {'x-image-id': id, 'x-image-format': 'original', 'x-background-conversion': 'false'}});
} catch (e) {
  await frame();
  return {refused: String(e), ms: performance.now() - t0};
}
const bytes = await bridge.invoke('load_image', {imagePath: saved.path});
const url = URL.createObjectURL(new Blob([bytes], {type: 'image/svg+xml'}));
const img = new Image();
img.src = url;
await img.decode();
const canvas = document.createElement('canvas');
canvas.width = canvas.height = 64;
const g = canvas.getContext('2d');
g.drawImage(img, 0, 0);
const red = g.getImageData(4, 4, 1, 1).data[0];
URL.revokeObjectURL(url);
await frame();
return {drawn: red, ms: performance.now() - t0};
"""


class SvgUseNestingTest(harness.SessionTestCase):
    """An SVG whose nested <use> blocks would draw a million copies is refused at once through the
    real bridge, and the page draws its next frame; a thousand nested copies are stored and drawn."""

    def test_a_million_copies_are_refused_and_a_thousand_are_drawn(self):
        s = self.s
        bomb = nested_uses(6)
        self.assertLess(len(bomb), 2000)
        refused = s.run_async(SAVE_AND_DRAW, "bomb", bomb)
        self.assertEqual(refused.get("refused"),
                         "SVG draws too many copies: its <use> references would expand to more than 100000 elements",
                         refused)

        drawn = s.run_async(SAVE_AND_DRAW, "nested", nested_uses(3))
        self.assertNotIn("refused", drawn, drawn)
        self.assertEqual(drawn["drawn"], 0xCC)
        # Timing is reported, not asserted.
        print(f"\nrefused 10^6 copies in {refused['ms']:.0f} ms; stored and drew 10^3 copies in {drawn['ms']:.0f} ms",
              file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
