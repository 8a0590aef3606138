import json
import time
import unittest
import uuid

import account
import harness
import standin


class FeedbackSendsTest(standin.CloudTestCase):
    """The feedback form of the real window, pointed at the stand-in by the environment, filled
    and sent with real keys and pointer: the page's own request (preflight and POST, under the
    page's content security policy) reaches the stand-in's `submit-feedback`."""

    def reports(self, mark):
        return [r for r in standin.StandIn.get().control("GET", "/__standin/feedback") if mark in json.dumps(r["report"])]

    def test_the_form_reaches_the_function(self):
        s = self.device()
        mark = uuid.uuid4().hex[:12]
        el = s.find_by_name("Help & Feedback", css="button", timeout=90)
        s.click(el)
        s.find_by_name("Help & Feedback", css="[role=dialog] h2")
        s.click(s.find_by_name("Feature request", css="[role=radio]"))
        s.click(s.find_by_name("What happened?", css="textarea"))
        account.type_keys(s, f"Please add {mark}")
        s.click(s.find_by_name("Your email (optional)", css="input"))
        account.type_keys(s, "Me@Example.org")
        send = s.find_by_name("Send", css="[role=dialog] button", timeout=60)
        s.click(send)
        s.wait_for("return document.querySelector('[role=dialog]').innerText"
                   ".includes('Thank you. Your message is on its way to our support inbox.')", timeout=60)
        harness.shot(self.display, "feedback-sent")
        got = self.reports(mark)
        self.assertEqual(len(got), 1, got)
        r = got[0]
        self.assertEqual(r["report"]["category"], "feature")
        self.assertEqual(r["report"]["message"], f"Please add {mark}")
        self.assertEqual(r["report"]["website"], "")
        self.assertEqual((r["report"]["email"], r["report"]["mayContact"]), ("me@example.org", True))
        self.assertNotIn("systemInfo", r["report"])
        # From the page itself, anonymous: neither the publishable key nor a token went with it.
        self.assertEqual((r["origin"], r["sentApikey"], r["sentAuthorization"], r["tenant"]),
                         ("tobrel://localhost", False, False, None))
        self.assertEqual(s.log_lines("Refused to connect"), [])


if __name__ == "__main__":
    unittest.main()
