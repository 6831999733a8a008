// A round initial standing for an account.

export const AVATAR_PALETTE = ["#0a84ff", "#30d158", "#ff9f0a", "#bf5af2", "#ff375f", "#64d2ff", "#ffd60a", "#ac8e68"] as const;

/** Microsoft accounts share one colour; Google accounts take the palette colour of their address. */
export const MICROSOFT_AVATAR_COLOR = "#30b0c7";

/** The palette colour of a text: a 32-bit rolling hash over its lower-cased characters. */
export function avatarColor(text: string): string {
  let hash = 0;
  for (const character of text.toLowerCase()) hash = (Math.imul(hash, 31) + character.charCodeAt(0)) >>> 0;
  return AVATAR_PALETTE[hash % AVATAR_PALETTE.length]!;
}

export function AccountAvatar(props: { text: string; size?: number; color?: string }) {
  const { text, size = 22 } = props;
  const first = Array.from(text)[0] ?? "";
  return (
    <span
      class="account-avatar"
      aria-hidden="true"
      style={{
        display: "inline-flex",
        alignItems: "center",
        justifyContent: "center",
        flexShrink: 0,
        width: `${size}px`,
        height: `${size}px`,
        borderRadius: "50%",
        background: props.color ?? avatarColor(text),
        color: "white",
        fontSize: `${0.48 * size}px`,
        fontWeight: 600,
      }}
    >
      {first.toUpperCase()}
    </span>
  );
}
