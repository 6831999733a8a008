// A settings row's title with its caption beneath.

/**
 * `alternatives` are the other captions the row can show (a switch that changes its caption): they
 * take the caption's place unseen, so the row is as tall as for its longest caption and the rows
 * below stay where they are when the caption changes.
 */
export function RowText(props: { title: string; caption: string; warning?: boolean; alternatives?: readonly string[] }) {
  const captionClass = props.warning ? "caption caption-warning" : "caption secondary";
  const reserved = props.alternatives?.filter((text) => text !== props.caption) ?? [];
  return (
    <div class="vstack row-text">
      <span class="subheadline">{props.title}</span>
      {reserved.length === 0 ? (
        <span class={captionClass}>{props.caption}</span>
      ) : (
        <span class="caption-slot">
          <span class={captionClass}>{props.caption}</span>
          {reserved.map((text) => (
            <span key={text} class={`${captionClass} caption-reserve`} aria-hidden="true">
              {text}
            </span>
          ))}
        </span>
      )}
    </div>
  );
}
