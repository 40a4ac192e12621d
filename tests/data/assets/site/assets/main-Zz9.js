import{v}from"./vendor-b.js";import"./chunk-a.js";document.getElementById("root").textContent=v;
