import { render } from "preact";
import { PRODUCT_NAME } from "../shared/product";

function PanelApp() {
  return <main>{PRODUCT_NAME}</main>;
}

render(<PanelApp />, document.getElementById("root")!);
