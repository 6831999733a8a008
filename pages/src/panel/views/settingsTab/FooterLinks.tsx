// The links under the general settings: a feedback mail and the privacy policy.
import { MessageCircle } from "lucide-preact";
import { useSettingsDeps } from "./panelDeps";

export function FooterLinks() {
  const { system } = useSettingsDeps();
  const feedback = system.canSendFeedback;
  const privacy = system.canOpenPrivacyPolicy;
  if (!privacy && !feedback) return null;
  return (
    <div class="footer-links">
      {feedback && (
        <button type="button" class="link caption hstack footer-feedback" onClick={() => system.sendFeedback()}>
          <MessageCircle size={11} fill="currentColor" /> Send Feedback
        </button>
      )}
      {feedback && privacy && <span class="secondary">·</span>}
      {privacy && (
        <button type="button" class="link caption" onClick={() => system.openPrivacyPolicy()}>
          Privacy Policy
        </button>
      )}
    </div>
  );
}
