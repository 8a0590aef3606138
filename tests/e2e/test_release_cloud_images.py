import os
import time
import unittest

import harness
import standin

# The executable `scripts/run.sh` builds (the release preset), not the sanitizer build the other
# files start: its object-store hosts are the shipped ones unless the environment says otherwise.
RELEASE_EXE = os.environ.get("TOBREL_RELEASE_APP_EXE", "")

FETCH_BYTES = """
const r = await window.__TOBREL_BRIDGE__.invoke('load_cloud_image', {storagePath: arguments[0]})
  .then(v => ({v}), e => ({e}));
if ('e' in r) return {err: r.e};
const v = r.v;
const u = v instanceof ArrayBuffer ? new Uint8Array(v)
        : ArrayBuffer.isView(v) ? new Uint8Array(v.buffer, v.byteOffset, v.byteLength) : null;
return u ? {ok: Array.from(u)} : {other: typeof v};
"""


class ReleaseCloudImagesTest(unittest.TestCase):
    """The release executable pointed at the stand-in through the environment alone (no `.env`,
    no test hook): a cloud image downloads, an image uploads, and an address on a host outside
    the list is refused."""

    def test_release_build_downloads_and_uploads_through_the_listed_hosts(self):
        self.assertTrue(RELEASE_EXE and os.access(RELEASE_EXE, os.X_OK),
                        f"no release executable at {RELEASE_EXE!r}: build it with "
                        "`cmake --preset release && cmake --build build/release --target tobrel` (scripts/test.sh does)")
        tenant = standin.StandIn.get().new_tenant()
        self.addCleanup(tenant.close)
        user = tenant.create_user("release@standin.test", display_name="Rel")
        tenant.sql("insert into boards (id, user_id, name) values ('b1', $1, 'One')", [user["id"]])
        seeded = harness.png(3, 2, (200, 40, 10))
        key = f"{user['id']}/b1/seeded.png"
        tenant.put_object(key, seeded, "image/png")
        display = harness.Display()
        self.addCleanup(display.close)
        keyring = standin.Keyring()
        self.addCleanup(keyring.close)
        env = {**tenant.app_env(), **keyring.env(),
               "TOBREL_OBJECT_STORE_HOSTS": ".s3.standin.localhost;.api.standin.localhost"}
        s = harness.Session(display, RELEASE_EXE, extra_env=env)
        self.addCleanup(s.close)
        s.wait_for_app()
        standin.sign_in(s, user)

        # Download: the signed address names the tenant's object-store host, which the list holds.
        got = s.run_async(FETCH_BYTES, key)
        self.assertEqual(got, {"ok": list(seeded)})
        objects = [r for r in tenant.requests() if r["method"] == "GET" and r["host"].startswith(f"{tenant.id}.s3.")]
        self.assertEqual([r["path"].split("?")[0] for r in objects], ["/" + key])

        # Upload: the presigned PUT goes to the same store; the object reads back byte for byte.
        images = os.path.join(s.data_dir(), "users", user["id"], "images")
        os.makedirs(images, exist_ok=True)
        picture = harness.png(5, 4, (10, 120, 240))
        with open(os.path.join(images, "pic.png"), "wb") as f:
            f.write(picture)
        up = s.invoke("upload_image_to_cloud", {"imagePath": os.path.join(images, "pic.png"), "boardId": "b1"})
        self.assertIn("ok", up, up)
        path = up["ok"]["cloudUrl"]
        self.assertTrue(path.startswith(f"{user['id']}/b1/"), path)
        rows = tenant.sql("select filename, width, height from images where storage_path = $1", [path])
        self.assertEqual(rows, [{"filename": "pic.png", "width": 5, "height": 4}])
        self.assertEqual(s.run_async(FETCH_BYTES, path), {"ok": list(picture)})

        # A signed address on a host the list does not hold is refused before any byte is fetched.
        tenant.settings({"signedUrlMode": "otherHost"})
        refused = s.run_async(FETCH_BYTES, f"{user['id']}/b1/other.png")
        self.assertIn("err", refused, refused)
        self.assertIn("Failed to download cloud image", str(refused["err"]))
        deadline = time.time() + 30
        while not s.log_lines("Untrusted image URL origin: elsewhere.example") and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(len(s.log_lines("Failed to download image: Unknown error: Untrusted image URL origin: elsewhere.example")), 1,
                         s.log_lines("download"))
        s.close()
        tenant.settings({"signedUrlMode": None})

        # Without the variable the build's own list holds: the hosted store and backend only, so
        # the stand-in's store is a stranger too.
        shipped = harness.Session(display, RELEASE_EXE, extra_env={**tenant.app_env(), **keyring.env()})
        self.addCleanup(shipped.close)
        shipped.wait_for_app()
        standin.sign_in(shipped, user)
        got = shipped.run_async(FETCH_BYTES, key)
        self.assertIn("err", got, got)
        store_host = f"{tenant.id}.s3.standin.localhost"
        deadline = time.time() + 30
        while not shipped.log_lines("Untrusted image URL origin: " + store_host) and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(len(shipped.log_lines("Untrusted image URL origin: " + store_host)), 1,
                         (got, shipped.log_lines("image")))


if __name__ == "__main__":
    unittest.main()
