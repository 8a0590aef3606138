"""Builds React's start-up floor for startup_bench.py: react_floor.jsx bundled for production with
the front end's own esbuild and React, inlined with a small style sheet into one page that
webkit_floor loads (an 800 x 600 window, as the application's), and a wrapper that starts it.
Prints the wrapper's path, to give startup_bench.py as a reference executable:

    python3 bench/shell/startup_bench.py build/release/src/app/tobrel 12 \\
        build/release/bench/shell/webkit_floor \\
        $(python3 bench/shell/react_floor.py build/release/bench/shell/webkit_floor /tmp/react-floor)

The page is timed by its first contentful paint, which is the frame that holds the rendered
screen: the difference from the bare window is what the runtime and a render of that many
elements cost on this machine, before any of the application's own code.

Usage: react_floor.py <webkit_floor executable> <output directory>"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
UI = os.path.join(HERE, "..", "..", "ui")

STYLE = ("body{margin:0;font:14px sans-serif}.shell{display:flex;height:100vh}"
         "aside{width:240px;border-right:1px solid #ddd;padding:8px}"
         "main{flex:1;display:flex;flex-direction:column}header{display:flex;flex-wrap:wrap;gap:2px}"
         ".row{display:flex;justify-content:space-between;list-style:none}"
         "section{flex:1;display:grid;place-items:center;color:#666}")


def main():
    floor, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    bundle = os.path.join(out, "bundle.js")
    # Resolved from the front end's packages, so the floor runs the React the application ships.
    env = dict(os.environ, NODE_PATH=os.path.join(UI, "node_modules"))
    subprocess.run([os.path.join(UI, "node_modules", ".bin", "esbuild"), os.path.join(HERE, "react_floor.jsx"),
                    "--bundle", "--minify", "--jsx=automatic", "--log-level=warning",
                    "--define:process.env.NODE_ENV=\"production\"", "--outfile=" + bundle],
                   check=True, env=env)
    with open(bundle) as f:
        script = f.read().replace("</script", "<\\/script")
    # The harness waits for the bridge object the application's page names; the inline page has no
    # navigation entry, so it notes its DOMContentLoaded itself (as webkit_floor's own page does).
    page = ("<!doctype html><html><head><meta charset=utf-8><title>react floor</title><style>" + STYLE +
            "</style><script>window.__TOBREL_BRIDGE__ = {};document.addEventListener('DOMContentLoaded', () => {"
            " window.__FIRST_SCRIPT_AT__ = performance.timeOrigin + performance.now(); });</script></head>"
            "<body><div id=\"app\"></div><script>" + script + "</script></body></html>")
    page_path = os.path.join(out, "react_floor.html")
    with open(page_path, "w") as f:
        f.write(page)
    wrapper = os.path.join(out, "react_floor")
    with open(wrapper, "w") as f:
        f.write('#!/bin/sh\nexec "%s" "%s"\n' % (floor, page_path))
    os.chmod(wrapper, 0o755)
    print(wrapper)


if __name__ == "__main__":
    main()
