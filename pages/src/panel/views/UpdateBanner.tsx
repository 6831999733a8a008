// The update row under the panel header, while the update store has something to say.
import { CircleArrowDown, RefreshCw } from "lucide-preact";
import { useStore } from "../../shared/store";
import { updateManager } from "../stores";
import { RUNNING_VERSION, updateBannerText } from "../update/updateManager";

export function UpdateBanner() {
  const update = useStore(updateManager);
  if (!update.showsBanner) return null;
  const { status } = update;
  const busy = status === "checking" || status === "installing";
  return (
    <div class="update-banner glass-card hstack">
      {busy ? (
        <RefreshCw class="spin" size={13} aria-hidden="true" style={{ flexShrink: 0 }} />
      ) : (
        <CircleArrowDown size={13} aria-hidden="true" style={{ flexShrink: 0, color: "var(--accent)" }} />
      )}
      <div class="vstack" style={{ flex: 1, minWidth: 0 }}>
        <span class="caption" role="status">
          {updateBannerText(status, update.availableVersion, update.installFailed, RUNNING_VERSION)}
        </span>
        {status === "available" && update.notes && <span class="caption secondary line-clamp-2">{update.notes}</span>}
      </div>
      {status === "available" && (
        <button type="button" class="btn prominent small" onClick={() => void update.install()}>
          Install
        </button>
      )}
      {!busy && (
        <button type="button" class="link caption" onClick={() => update.dismiss()}>
          {status === "available" ? "Later" : "Close"}
        </button>
      )}
    </div>
  );
}
