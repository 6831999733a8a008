import { render } from "preact";
import { PRODUCT_NAME } from "../shared/product";

function OverlayApp() {
  return <main>{PRODUCT_NAME}</main>;
}

render(<OverlayApp />, document.getElementById("root")!);
