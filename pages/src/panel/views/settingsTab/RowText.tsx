// A settings row's title with its caption beneath.

export function RowText(props: { title: string; caption: string; warning?: boolean }) {
  return (
    <div class="vstack row-text">
      <span class="subheadline">{props.title}</span>
      <span class={props.warning ? "caption caption-warning" : "caption secondary"}>{props.caption}</span>
    </div>
  );
}
